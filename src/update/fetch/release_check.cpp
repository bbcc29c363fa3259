#include "update/fetch/release_check.hpp"

#include "base/strict_json.hpp"
#include "desk.hpp"
#include "update/fetch/http_request.hpp"
#include "update/release/release_feed.hpp"
#include "update/release/semver.hpp"

namespace vh {
namespace {

#ifndef VH_BUNDLE_TYPE
#define VH_BUNDLE_TYPE ""
#endif

#if defined(_WIN32)
constexpr const char* build_target = "windows";
#else
constexpr const char* build_target = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* build_arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* build_arch = "aarch64";
#else
#error "unsupported architecture"
#endif

// The search resumes after the inserted text, so a value that contains the placeholder is not
// expanded again. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A feed document is small; a larger body is no feed and must not fill memory.
constexpr std::size_t kMaxFeedBytes = std::size_t(1) << 20;

// An oversized body comes back from http_get as a reply, so it is turned into an error here and
// the caller never parses a truncated document. Error statuses pass through for the caller to
// judge.
Result<HttpReply> feed_get(const Url& url, const UpdaterCfg& cfg) {
    HttpGet get;
    get.url = url.href;
    get.accept = "application/json";
    get.headers = cfg.headers;
    get.protocols = cfg.dangerousInsecureTransportProtocol ? "http,https" : "https";
    get.proxy = cfg.proxy;
    get.acceptInvalidCerts = cfg.dangerousAcceptInvalidCerts;
    get.acceptInvalidHostnames = cfg.dangerousAcceptInvalidHostnames;
    get.timeout = cfg.timeout;
    get.maxBody = kMaxFeedBytes;
    auto reply = http_get(get);
    if (reply && reply->tooLarge)
        return fail(http_request_error(url.href, "the response body is larger than 1 MiB"));
    return reply;
}

// The values are matched by position, so their order has to follow the members of ReleaseSettings.
ReleaseSettings settings_of(const UpdaterCfg& cfg) {
    return ReleaseSettings{cfg.pubkey,
                           cfg.requireSignedVersion,
                           cfg.headers,
                           cfg.proxy,
                           cfg.dangerousInsecureTransportProtocol,
                           cfg.dangerousAcceptInvalidCerts,
                           cfg.dangerousAcceptInvalidHostnames,
                           cfg.windows};
}

} // namespace

BuildInfo this_build() {
    const std::string bundle = VH_BUNDLE_TYPE;
    return BuildInfo{kAppVersion, build_target, build_arch, bundle.empty() ? "unknown" : bundle};
}

std::string updater_user_agent() {
    return std::string("varnholt-updater/") + kAppVersion;
}

// Escapes '+', control characters and bytes from 0x7F up, so "1.2.0+5" becomes "1.2.0%2B5"; a bare
// '+' in a query is often read as a space.
std::string encode_version_for_url(std::string_view version) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : version) {
        // Without the cast, a byte above 0x7F could be negative where char is signed and index
        // outside hex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == '+' || byte >= 0x7f) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string fill_endpoint(std::string text, const BuildInfo& build) {
    const std::string version = encode_version_for_url(build.currentVersion);
    const std::pair<std::string_view, std::string_view> values[] = {
        {"current_version", version},
        {"target", build.target},
        {"arch", build.arch},
        {"bundle_type", build.bundleType},
    };
    // Braces may already be percent-encoded in the address, so both spellings of each placeholder
    // are replaced.
    for (const auto& [name, value] : values)
        replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
    for (const auto& [name, value] : values)
        replace_all(text, "{{" + std::string(name) + "}}", value);
    return text;
}

// The more specific key comes first, for example "linux-x86_64-deb" before "linux-x86_64". A
// custom target replaces both.
std::vector<std::string> platform_keys(const BuildInfo& build,
                                       const std::optional<std::string>& custom) {
    if (custom)
        return {*custom};
    std::vector<std::string> keys;
    const std::string base = build.target + "-" + build.arch;
    if (build.bundleType != "unknown")
        keys.push_back(base + "-" + build.bundleType);
    keys.push_back(base);
    return keys;
}

// An empty optional means there is nothing to install; an error means the check itself failed.
Result<std::optional<ReleaseOffer>> check_for_release(const UpdaterCfg& cfg,
                                                      const BuildInfo& build) {
    if (cfg.endpoints.empty())
        return fail("Updater does not have any endpoints set.");
    const auto running = parse_semver(build.currentVersion);
    if (!running)
        return fail(running.error());

    // Holds the latest fetch or feed error. A status outside 2xx does not touch it: if the first
    // address times out and the second answers 404, the timeout is reported.
    std::optional<std::string> remembered;
    std::optional<ReleaseFeed> feed;
    for (const auto& endpoint : cfg.endpoints) {
        const auto url = parse_url(fill_endpoint(endpoint.href, build));
        // A malformed address or a refused scheme ends the check at once, while a failed fetch
        // moves on to the next address.
        if (!url)
            return fail(url.error());
        if (auto secure = check_endpoint_scheme(*url, cfg); !secure)
            return fail(secure.error());

        auto reply = feed_get(*url, cfg);
        if (!reply) {
            remembered = reply.error();
            continue;
        }
        // 204 is the server's answer that there is no update, so later addresses are not asked.
        if (reply->status == 204)
            return std::optional<ReleaseOffer>{};
        if (reply->status < 200 || reply->status > 299)
            continue;

        // Not JSON at all ends the check; JSON that is no valid feed (a
        // duplicate member included) lets the next address have a go.
        auto doc = parse_json_strict(reply->body);
        if (!doc && !Json::accept(reply->body))
            return fail(doc.error());
        auto read = doc ? read_release_feed(*doc) : Result<ReleaseFeed>(fail(doc.error()));
        if (!read) {
            remembered = read.error();
            continue;
        }
        feed = std::move(*read);
        // A valid feed cancels the errors of earlier addresses, which would otherwise fail the
        // check below.
        remembered.reset();
        break;
    }
    if (remembered)
        return fail(*remembered);
    if (!feed)
        return fail("Could not fetch a valid release JSON from the remote");

    // Compared before the platform lookup, so a feed that lacks this platform is an error only
    // when its version would be offered.
    if (!is_newer_release(*running, feed->version, cfg.allowDowngrades))
        return std::optional<ReleaseOffer>{};

    const auto keys = platform_keys(build, cfg.platformTarget);
    auto entry = choose_platform_entry(*feed, keys, cfg.platformTarget.has_value());
    if (!entry)
        return fail(entry.error());

    return std::optional<ReleaseOffer>(
        ReleaseOffer{to_string(*running), to_string(feed->version), feed->notes, feed->pubDate,
                     std::move(entry->url), std::move(entry->signature), settings_of(cfg)});
}

} // namespace vh
