#pragma once
// The caches the web process's libraries keep between starts: GStreamer's
// plugin registry and Mesa's shader cache. Their usual folders in the user's
// cache are not visible inside the web content sandbox, so every sandboxed
// start would scan GStreamer's plugins and compile the page's shaders anew
// (about half a second of a second start). They go into the app's own cache
// folder, which the sandbox keeps, and not into the folders other programs
// of the user read.
#include "start/renderer_choice.hpp"
#include "start/startup.hpp"

#include <filesystem>
#include <vector>

namespace vh {

struct LibraryCache {
    EnvSetting setting;           // the variable that points the library there
    std::filesystem::path folder; // to exist before the web process starts
    bool operator==(const LibraryCache&) const = default;
};

// appCache: the app's own cache folder. A library the user already pointed
// elsewhere, or whose cache the user turned off, is left alone.
std::vector<LibraryCache> library_caches(const std::filesystem::path& appCache,
                                         const EnvLookup& env);

} // namespace vh
