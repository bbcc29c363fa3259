#pragma once
// The release feed document the release server publishes, and the choice of
// the entry for this platform.
#include "base/result.hpp"
#include "base/strict_json.hpp"
#include "base/url.hpp"
#include "update/release/rfc3339.hpp"
#include "update/release/semver.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vh {

struct PlatformEntry {
    Url url;
    std::string signature; // base64 of a minisign signature file
};

struct ReleaseFeed {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<DateTime> pubDate;
    // Static form: one entry per platform key.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    // Dynamic form (no "platforms"): one entry for whoever asked.
    std::optional<PlatformEntry> release;
};

// Errors: "missing field `version`", the SemVer parser's text,
// "invalid value for `pub_date`: " + the date parser's text, the missing
// url/signature texts of the dynamic form, and type errors.
Result<ReleaseFeed> read_release_feed(const Json& doc);

// The entry for the first of `keys` that the feed has. `custom` says that
// `keys` is the one custom platform key (it changes the error text).
Result<PlatformEntry> choose_platform_entry(const ReleaseFeed& feed,
                                            const std::vector<std::string>& keys, bool custom);

} // namespace vh
