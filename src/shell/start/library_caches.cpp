// The web process's library caches in the app's own cache folder, set
// before any thread could read the environment.
#include "start/library_caches.hpp"

#include "shell/shell.hpp"

namespace vh::shell {

void keep_library_caches() {
    const std::filesystem::path appCache =
        std::filesystem::path(g_get_user_cache_dir()) / kAppIdentifier;
    for (const LibraryCache& cache : library_caches(appCache, process_env)) {
        // The sandbox shows only folders that exist when the web process starts.
        if (g_mkdir_with_parents(cache.folder.c_str(), 0700) != 0)
            continue;
        g_setenv(cache.setting.name.c_str(), cache.setting.value.c_str(), TRUE);
    }
}

} // namespace vh::shell
