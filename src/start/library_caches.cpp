#include "start/library_caches.hpp"

#include <algorithm>

namespace vh {
namespace {

bool any_set(const EnvLookup& env, std::initializer_list<const char*> names) {
    return std::ranges::any_of(names, [&](const char* name) { return env(name).has_value(); });
}

} // namespace

std::vector<LibraryCache> library_caches(const std::filesystem::path& appCache,
                                         const EnvLookup& env) {
    std::vector<LibraryCache> caches;
    // GST_REGISTRY_1_0 wins over GST_REGISTRY; either is the user's choice.
    if (!any_set(env, {"GST_REGISTRY_1_0", "GST_REGISTRY"})) {
        const auto folder = appCache / "gstreamer-1.0";
        caches.push_back({{"GST_REGISTRY_1_0", (folder / "registry.bin").string()}, folder});
    }
    // Mesa reads both names for the folder and for turning the cache off.
    if (!any_set(env, {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR", "MESA_SHADER_CACHE_DISABLE",
                       "MESA_GLSL_CACHE_DISABLE"})) {
        const auto folder = appCache / "mesa";
        caches.push_back({{"MESA_SHADER_CACHE_DIR", folder.string()}, folder});
    }
    return caches;
}

} // namespace vh
