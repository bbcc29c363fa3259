#include "env_fixture.hpp"
#include "start/library_caches.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

using testing::Env;
using testing::env_of;

const LibraryCache kRegistry{{"GST_REGISTRY_1_0", "/home/p/.cache/app/gstreamer-1.0/registry.bin"},
                             "/home/p/.cache/app/gstreamer-1.0"};
const LibraryCache kShaders{{"MESA_SHADER_CACHE_DIR", "/home/p/.cache/app/mesa"},
                            "/home/p/.cache/app/mesa"};

TEST(LibraryCaches, GoToTheAppsCacheUnlessTheUserChose) {
    struct Case {
        const char* what;
        Env env;
        std::vector<LibraryCache> caches;
    } cases[] = {
        {"nothing set", {}, {kRegistry, kShaders}},
        {"unrelated variables", {{"GST_DEBUG", "3"}, {"MESA_DEBUG", "1"}}, {kRegistry, kShaders}},
        {"registry of the user's own", {{"GST_REGISTRY_1_0", "/tmp/r.bin"}}, {kShaders}},
        {"older registry variable", {{"GST_REGISTRY", "/tmp/r.bin"}}, {kShaders}},
        {"shader folder of the user's own", {{"MESA_SHADER_CACHE_DIR", "/tmp/m"}}, {kRegistry}},
        {"older shader folder variable", {{"MESA_GLSL_CACHE_DIR", "/tmp/m"}}, {kRegistry}},
        // Any setting is the user's, whatever its value, as with the renderer's variables.
        {"shader cache turned off", {{"MESA_SHADER_CACHE_DISABLE", "true"}}, {kRegistry}},
        {"older switch, empty", {{"MESA_GLSL_CACHE_DISABLE", ""}}, {kRegistry}},
        {"both chosen", {{"GST_REGISTRY_1_0", "/r"}, {"MESA_SHADER_CACHE_DIR", "/m"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(library_caches("/home/p/.cache/app", env_of(c.env)), c.caches);
    }
}

} // namespace
} // namespace vh
