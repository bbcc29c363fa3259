/*
 * Follows a feed from its JSON text to the entry an installation would download: the text is
 * parsed strictly, read into a ReleaseFeed, and one entry is picked by the platform keys derived
 * from a BuildInfo. The feeds are literals passed through one helper that joins the parsing and
 * reading steps, so a test sees the error of either in the same place. Error texts are compared in
 * full, which makes their wording part of what is pinned down here. The last tests cover the
 * placeholders in endpoint addresses, the description of the running build and a check without
 * endpoints.
 */
#include "update/fetch/release_check.hpp"
#include "update/release/release_feed.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

// A JSON error is passed on unchanged, so callers need not know which of the two steps refused the
// text.
Result<ReleaseFeed> read(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc)
        return fail(doc.error());
    return read_release_feed(*doc);
}

// A complete JSON member without a comma, so that platforms() can splice it into each entry.
const char* const sig = R"("signature": "c2ln")";

// A url and signature at the top level fill release and leave platforms unset; a platforms object
// fills the map instead.
TEST(ReleaseFeedReading, AcceptsBothFormsAndBothVersionSpellings) {
    auto dynamic =
        read(R"({"version": "v1.2.0", "notes": "Fixes", "pub_date": "2026-05-01T12:00:00Z",
                            "url": "https://dl.varnholt.example/x.exe", "signature": "c2ln"})");
    ASSERT_TRUE(dynamic) << dynamic.error();
    EXPECT_EQ(to_string(dynamic->version), "1.2.0");
    EXPECT_EQ(dynamic->notes, "Fixes");
    ASSERT_TRUE(dynamic->pubDate);
    EXPECT_EQ(dynamic->pubDate->year, 2026);
    EXPECT_FALSE(dynamic->platforms);
    ASSERT_TRUE(dynamic->release);
    EXPECT_EQ(dynamic->release->url.href, "https://dl.varnholt.example/x.exe");
    EXPECT_EQ(dynamic->release->signature, "c2ln");

    // With no version member, name supplies the version, and both leading v's are dropped. Null
    // counts as absent for notes and pub_date. Since platforms is present, the top-level url is
    // not examined, so the number 5 there does no harm, and unknown members are ignored.
    auto by_name = read(R"({"name": "vv1.3.0-rc.1", "notes": null, "pub_date": null,
                            "platforms": {"linux-x86_64": {"url": "https://a.example/l", "signature": "s", "extra": 1}},
                            "url": 5, "other": [1]})");
    ASSERT_TRUE(by_name) << by_name.error();
    EXPECT_EQ(to_string(by_name->version), "1.3.0-rc.1");
    EXPECT_FALSE(by_name->notes);
    EXPECT_FALSE(by_name->pubDate);
    ASSERT_TRUE(by_name->platforms);
    EXPECT_EQ(by_name->platforms->at("linux-x86_64").url.href, "https://a.example/l");
}

TEST(ReleaseFeedReading, GivesTheExactReasonForABrokenFeed) {
    // Each row breaks one thing, with a few finer points: only a lower-case v is stripped, so
    // "V1.2.0" fails at its first character; "platforms": null counts as no platforms, so the
    // top-level fields are required again; and errors inside an entry name its full path, such as
    // platforms.linux-x86_64.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"url": "https://a.example/", "signature": "s"})", "missing field `version`"},
        {R"({"version": "1.2", "url": "https://a.example/", "signature": "s"})",
         "unexpected end of input while parsing patch version number"},
        {R"({"version": "V1.2.0", "url": "https://a.example/", "signature": "s"})",
         "unexpected character 'V' while parsing major version number"},
        {R"({"version": 120, "url": "https://a.example/", "signature": "s"})",
         "invalid type: integer `120`, expected a string for key `version`"},
        {R"({"version": "1.2.0", "signature": "s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "1.2.0", "url": "https://a.example/"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.2.0", "platforms": null, "url": "https://a.example/"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.2.0", "pub_date": "yesterday", "url": "https://a.example/", "signature": "s"})",
         "invalid value for `pub_date`: invalid year"},
        {R"({"version": "1.2.0", "pub_date": 5, "url": "https://a.example/", "signature": "s"})",
         "invalid type: integer `5`, expected a string for key `pub_date`"},
        {R"({"version": "1.2.0", "notes": ["a"], "url": "https://a.example/", "signature": "s"})",
         "invalid type: a sequence, expected a string for key `notes`"},
        {R"({"version": "1.2.0", "url": "no address", "signature": "s"})",
         "relative URL without a base"},
        {R"({"version": "1.2.0", "url": "https://a.example/", "signature": 7})",
         "invalid type: integer `7`, expected a string for key `signature`"},
        {R"({"version": "1.2.0", "platforms": []})",
         "invalid type: a sequence, expected a map for key `platforms`"},
        {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
         "missing field `url` for key `platforms.linux-x86_64`"},
        {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "https://a.example/"}}})",
         "missing field `signature` for key `platforms.linux-x86_64`"},
        {R"({"version": "1.2.0", "platforms": {"x": "https://a.example/"}})",
         "invalid type: string \"https://a.example/\", expected struct PlatformEntry for key "
         "`platforms.x`"},
        {R"(["1.2.0"])", "invalid type: a sequence, expected struct ReleaseFeed"},
    };
    for (const auto& [text, message] : cases) {
        auto feed = read(text);
        ASSERT_FALSE(feed) << text;
        EXPECT_EQ(feed.error(), message) << text;
    }
}

// An unusable size reads as unset while the rest of the feed stays valid. Zero counts as unusable
// too, and the largest accepted value is the top of the 64-bit range.
TEST(ReleaseFeedReading, TheSizeIsTakenOnlyAsAWholeNumberAndNeverRefusesAFeed) {
    struct Case {
        // A null pointer leaves the member out, which differs from the row "null", where the
        // member is there with a JSON null.
        const char* size; // the member's JSON text; nullptr: no member
        std::optional<std::uint64_t> read;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"10849999", 10849999},
        {"1", 1},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"12.5", std::nullopt},
        {"\"123\"", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"18446744073709551615", 18446744073709551615u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size ? c.size : "none");
        // The leading comma lets the member follow the signature directly: "1" gives `, "size":
        // 1`, and an absent one gives an empty string, leaving the JSON valid either way.
        const std::string member = c.size ? std::string(R"(, "size": )") + c.size : "";
        // The member lands inside the platform entry; the three closing braces end the entry, the
        // platforms object and the document.
        auto in_platforms = read(R"({"version": "1.2.0", "platforms": {"linux-x86_64":
            {"url": "https://a.example/l", "signature": "s")" +
                                 member + "}}}");
        ASSERT_TRUE(in_platforms) << in_platforms.error();
        EXPECT_EQ(in_platforms->platforms->at("linux-x86_64").size, c.read);
        // The same member at the top level must be read by the same rules.
        auto dynamic =
            read(R"({"version": "1.2.0", "url": "https://a.example/l", "signature": "s")" + member +
                 "}");
        ASSERT_TRUE(dynamic) << dynamic.error();
        EXPECT_EQ(dynamic->release->size, c.read);
    }
}

// "Spring release" is no version, so the feed could not be read if name were parsed although
// version is present.
TEST(ReleaseFeedReading, VersionWinsOverName) {
    auto feed = read(
        R"({"version": "1.2.0", "name": "Spring release", "url": "https://a.example/", "signature": "s"})");
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_EQ(to_string(feed->version), "1.2.0");
}

std::string platforms(std::initializer_list<const char*> keys) {
    std::string out = R"({"version": "1.2.0", "platforms": {)";
    bool first = true;
    for (const char* key : keys) {
        // The comma goes before every entry but the first, as strict JSON allows none after the
        // last.
        if (!first)
            out += ',';
        first = false;
        out += std::string("\"") + key + R"(": {"url": "https://dl.example/)" + key + "\", " + sig +
               "}";
    }
    return out + "}}";
}

// The order of the keys is the order of preference. An unknown bundle type adds no key of its own,
// and a key given explicitly replaces the derived ones instead of joining them.
TEST(PlatformEntryChoice, PrefersTheBundleKeyThenThePlainKey) {
    const BuildInfo deb{"1.1.2", "linux", "x86_64", "deb"};
    const BuildInfo unknown{"1.1.2", "linux", "x86_64", "unknown"};
    const BuildInfo msi{"1.1.2", "windows", "x86_64", "msi"};
    EXPECT_EQ(platform_keys(deb, {}),
              (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
    EXPECT_EQ(platform_keys(unknown, {}), (std::vector<std::string>{"linux-x86_64"}));
    EXPECT_EQ(platform_keys(msi, {}),
              (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
    EXPECT_EQ(platform_keys(msi, "my-key"), (std::vector<std::string>{"my-key"}));

    struct Case {
        std::string feed;
        BuildInfo build;
        std::string chosen; // url path, or the error
    };
    // The bundle key wins when both are present. A build of unknown type does not fall back to the
    // deb entry, since that key is not among those it asks for. In the last row the feed has no
    // platforms object, so its single release is taken whatever the keys are.
    const Case cases[] = {
        {platforms({"linux-x86_64"}), deb, "/linux-x86_64"},
        {platforms({"linux-x86_64-deb"}), deb, "/linux-x86_64-deb"},
        {platforms({"linux-x86_64", "linux-x86_64-deb"}), deb, "/linux-x86_64-deb"},
        {platforms({"linux-x86_64-deb"}), unknown,
         "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
         "`platforms` object"},
        {platforms({"windows-x86_64", "darwin-aarch64"}), deb,
         "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found "
         "in the response `platforms` object"},
        {platforms({}), msi,
         "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were "
         "found in the response `platforms` object"},
        {platforms({"windows-x86_64-msi", "windows-x86_64"}), msi, "/windows-x86_64-msi"},
        {R"({"version": "1.2.0", "url": "https://dl.example/any", "signature": "s"})", deb, "/any"},
    };
    for (const auto& c : cases) {
        auto feed = read(c.feed);
        ASSERT_TRUE(feed) << feed.error();
        auto entry = choose_platform_entry(*feed, platform_keys(c.build, {}), false);
        // Path and error share one column: a successful choice is compared by its url path, a
        // failed one by its message.
        EXPECT_EQ(entry ? entry->url.path : entry.error(), c.chosen) << c.feed;
    }

    auto feed = read(platforms({"linux-x86_64"}));
    // The last argument marks the key as custom, which changes the message: it names that single
    // key instead of listing the fallbacks tried.
    auto custom = choose_platform_entry(*feed, {"linux-custom"}, true);
    ASSERT_FALSE(custom);
    EXPECT_EQ(custom.error(),
              "the platform `linux-custom` was not found in the response `platforms` object");
    EXPECT_EQ(choose_platform_entry(*feed, {"linux-x86_64"}, true)->url.path, "/linux-x86_64");
}

TEST(FeedAddress, FillsBothPlaceholderFormsAndEncodesTheVersion) {
    const BuildInfo build{"1.1.2", "linux", "x86_64", "deb"};
    // The path has its braces percent-encoded and the query has them literal, so one address
    // covers both forms.
    EXPECT_EQ(
        fill_endpoint("https://h.example/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                      "%7B%7Bcurrent_version%7D%7D?kind={{bundle_type}}&v={{current_version}}",
                      build),
        "https://h.example/u/linux/x86_64/1.1.2?kind=deb&v=1.1.2");
    // The braces as the address parser leaves them.
    auto url = parse_url(
        "https://h.example/update/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}");
    ASSERT_TRUE(url) << url.error();
    // Filling works on the href of a parsed address, so it must recognise the placeholders in
    // whatever form parsing gives them.
    EXPECT_EQ(fill_endpoint(url->href, build),
              "https://h.example/update/linux/x86_64/1.1.2?kind=deb");
    // An address without placeholders must come back unchanged.
    EXPECT_EQ(fill_endpoint("https://h.example/latest.json", build),
              "https://h.example/latest.json");

    // The plus sign that starts build metadata is encoded, because a query commonly reads a bare
    // plus as a space; dots and hyphens stay.
    EXPECT_EQ(encode_version_for_url("1.2.0-rc.1+build.5"), "1.2.0-rc.1%2Bbuild.5");
    // Control characters and bytes beyond ASCII are encoded one byte at a time, so the two-byte
    // character becomes %C3%A9. Space, slash and question mark pass through as they are.
    EXPECT_EQ(encode_version_for_url("1.2.0\x7f\x01\xc3\xa9 /?"), "1.2.0%7F%01%C3%A9 /?");
}

// The target and architecture are compared with constants, so this holds only for a Linux x86_64
// build.
TEST(FeedAddress, ThisBuildNamesLinuxAndTheRecordedBundle) {
    const auto build = this_build();
    EXPECT_EQ(build.currentVersion, VH_APP_VERSION);
    EXPECT_EQ(build.target, "linux");
    EXPECT_EQ(build.arch, "x86_64");
    // An empty bundle type is reported as "unknown", the value for which platform_keys gives the
    // plain key alone.
    EXPECT_EQ(build.bundleType, std::string(VH_BUNDLE_TYPE).empty() ? "unknown" : VH_BUNDLE_TYPE);
    EXPECT_EQ(updater_user_agent(), std::string("varnholt-updater/") + VH_APP_VERSION);
}

// A default-constructed configuration has no endpoints, and that must be reported as an error, not
// as the absence of a newer release.
TEST(CheckForRelease, NoAddressesIsAnError) {
    UpdaterCfg cfg;
    auto result = check_for_release(cfg);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Updater does not have any endpoints set.");
}

} // namespace
} // namespace vh
