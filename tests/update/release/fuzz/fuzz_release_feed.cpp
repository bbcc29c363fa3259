// Feed documents, versions, dates and settings from arbitrary bytes.
#include "base/strict_json.hpp"
#include "update/fetch/release_check.hpp"
#include "update/release/release_feed.hpp"
#include "update/release/semver.hpp"
#include "update/release/updater_cfg.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The same bytes go to each parser in turn, whatever the earlier ones made of them. Results cast
// to void only have to be produced without a crash; the two traps check properties that must hold
// for any input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto doc = vh::parse_json_strict(text)) {
        if (auto feed = vh::read_release_feed(*doc)) {
            const vh::BuildInfo build{"1.1.2", "linux", "x86_64", "deb"};
            (void)vh::choose_platform_entry(*feed, vh::platform_keys(build, {}), false);
            (void)vh::choose_platform_entry(*feed, {"custom"}, true);
            // Dereferenced below without a check, since the text is a constant, valid version.
            auto running = vh::parse_semver("1.1.2");
            (void)vh::is_newer_release(*running, feed->version, false);
            // The text form must read back as the same version.
            auto again = vh::parse_semver(vh::to_string(feed->version));
            if (!again || !(*again == feed->version))
                __builtin_trap();
        }
    }
    (void)vh::parse_updater_cfg(text);

    // Two versions split at the first newline: the order must be consistent.
    const auto cut = text.find('\n');
    // Without a newline, cut is npos, so the whole text becomes the first version and 1.0.0 the
    // second. "v1.2.0\n1.1.0" compares 1.2.0 with 1.1.0; a leading v is stripped from the first
    // part only.
    auto a = vh::parse_semver(vh::strip_v_prefix(text.substr(0, cut)));
    auto b = vh::parse_semver(cut == std::string_view::npos ? "1.0.0" : text.substr(cut + 1));
    if (a && b) {
        const auto ab = vh::compare_versions(*a, *b);
        const auto ba = vh::compare_versions(*b, *a);
        // Swapping the operands must flip the sign, and a zero result must coincide with
        // operator==.
        if ((ab < 0) != (ba > 0) || ((ab == 0) != (*a == *b)))
            __builtin_trap();
    }
    if (auto t = vh::parse_rfc3339(text))
        (void)vh::unix_seconds(*t);
    (void)vh::fill_endpoint(std::string(text),
                            vh::BuildInfo{std::string(text), "linux", "x86_64", "deb"});
    return 0;
}
