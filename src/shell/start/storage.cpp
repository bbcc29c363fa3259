// What a game can store: its quota and the Storage API's answers.
#include "shell/shell.hpp"
#include "start/storage_quota.hpp"

#include <string>
#include <sys/statvfs.h>
#include <vector>

namespace vh::shell {
namespace {

std::vector<std::string>& game_hosts() {
    static std::vector<std::string> hosts;
    return hosts;
}

// The web view offers no way to mark a site's storage persisted and
// answers persist() with false; the game's hosts are never evicted here
// (no tracking prevention, a quota for all sites of most of the disk), so
// their pages are told so.
constexpr const char* kPersistedScript = R"js((function () {
  // On the prototype: the page's object may be made anew after a collection.
  var manager = window.StorageManager && StorageManager.prototype;
  if (!manager) return;
  function granted() { return Promise.resolve(true); }
  ["persist", "persisted"].forEach(function (name) {
    Object.defineProperty(manager, name, {value: granted, writable: true, configurable: true});
  });
})();)js";

// The size of the disk that holds `folder` (made first), or 0 unknown.
std::uint64_t disk_size(const gchar* folder) {
    g_mkdir_with_parents(folder, 0700);
    struct statvfs disk {};
    if (statvfs(folder, &disk) != 0)
        return 0;
    return static_cast<std::uint64_t>(disk.f_blocks) * disk.f_frsize;
}

} // namespace

WebKitWebsiteDataManager* new_website_data_manager(const gchar* data, const gchar* cache) {
    auto shares = storage_shares(g_getenv("VARNHOLT_STORAGE_GB"), disk_size(data));
    if (!shares)
        return webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory",
                                               cache, nullptr);
    return webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory",
                                           cache, "origin-storage-ratio", shares->site,
                                           "total-storage-ratio", shares->allSites, nullptr);
}

void keep_game_storage(const std::vector<std::string>& hosts) {
    game_hosts() = hosts;
}

void enable_storage_api(WebKitSettings* settings, WebKitUserContentManager* content) {
    // navigator.storage.estimate() and persist(): off in the web view by
    // default. (Its switches for the origin's private file system and for
    // WebGL in workers were tried too: files there still cannot be written
    // (no createWritable) and a worker's OffscreenCanvas gives no WebGL.)
    static constexpr const char* kTurnedOn[] = {"StorageAPI", "StorageAPIEstimate"};
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const gchar* name = webkit_feature_get_identifier(feature);
        for (const char* wanted : kTurnedOn)
            if (g_str_equal(name, wanted))
                webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
    std::vector<std::string> patterns;
    for (const std::string& host : game_hosts())
        patterns.push_back("https://" + host + "/*");
    if (patterns.empty())
        return;
    std::vector<const gchar*> allow;
    for (const std::string& pattern : patterns)
        allow.push_back(pattern.c_str());
    allow.push_back(nullptr);
    WebKitUserScript* script =
        webkit_user_script_new(kPersistedScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace vh::shell
