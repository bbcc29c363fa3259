/*
 * Asks the configured endpoints for a release feed and turns a newer version into an offer for
 * this build. check_for_release fills the placeholders of each address, fetches it with http_get,
 * and stops at the first valid feed or at a reply saying there is nothing. It then compares
 * versions, picks the feed entry matching platform_keys, and packs the result with the settings
 * from settings_of. Endpoints are tried in order, and the error of the latest failed attempt is
 * kept in case none succeeds.
 */
#include "update/release_check.hpp"

#include "desk.hpp"
#include "strict_json.hpp"
#include "update/release_feed.hpp"
#include "update/semver.hpp"

#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace vh {
namespace {

#ifndef VH_BUNDLE_TYPE
// An empty bundle type becomes "unknown" in this_build, and platform_keys then leaves the bundle
// out of the keys.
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

// Ignores ASCII case, as HTTP header names require; names of different length are unequal.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // Searching resumes behind the inserted text, so a value that itself contains the placeholder
    // cannot loop. `from` must not be empty.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Owns a curl header list and frees it on scope exit. curl does not copy the list, so it has to
// outlive the transfer that uses it.
struct CurlList {
    curl_slist* head = nullptr;
    ~CurlList() { curl_slist_free_all(head); }
    bool add(const std::string& line) {
        // On failure curl returns null and leaves the old list intact, so head is replaced only
        // after success and the destructor can still free it.
        auto* grown = curl_slist_append(head, line.c_str());
        if (!grown)
            return false;
        head = grown;
        return true;
    }
};

struct Reply {
    long status = 0;
    std::string body;
};

// A feed document is small; a larger body is no feed and must not fill memory.
constexpr std::size_t kMaxFeedBytes = std::size_t(1) << 20;

struct FeedBody {
    // Points at the body string of the Reply in http_get; both live on that stack frame during the
    // transfer.
    std::string* bytes;
    bool tooLarge = false;
};

// No exception may cross curl's C frames: a body too large for memory ends the
// transfer with curl's write error instead.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) noexcept {
    auto* body = static_cast<FeedBody*>(out);
    // Checked before appending, so the string stays within the limit. Exactly 1 MiB is still
    // accepted.
    if (body->bytes->size() + size * count > kMaxFeedBytes) {
        // Tells this case apart from other write errors, which reach http_get as the same curl
        // code.
        body->tooLarge = true;
        return 0;
    }
    try {
        body->bytes->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;
    }
}

// Returns a Reply for any HTTP status, 404 included; errors are for transfers that did not
// complete. Judging the status is left to the caller.
Result<Reply> http_get(const Url& url, const UpdaterCfg& cfg) {
    static std::once_flag global;
    // curl's global setup is to happen once per process, before the first handle, and call_once
    // makes concurrent first calls wait for it.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const auto request_error = [&](std::string_view why) {
        return fail("error sending request for url (" + url.href + "): " + std::string(why));
    };

    // Declared before the curl handle, so it is destroyed after it.
    CurlList headers;
    const auto has = [&](std::string_view name) {
        return std::ranges::any_of(cfg.headers,
                                   [&](const auto& h) { return same_name(h.first, name); });
    };
    bool ok = true;
    // The defaults step aside for configured headers of the same name in any case, such as
    // "Accept", so the header is not sent twice.
    if (!has("accept"))
        ok = ok && headers.add("accept: application/json");
    if (!has("user-agent"))
        ok = ok && headers.add("user-agent: " + updater_user_agent());
    for (const auto& [name, value] : cfg.headers) {
        const auto bad = [](std::string_view s) {
            // A line break would end the header and start another one, and a NUL would cut the C
            // string short. The explicit length 3 is needed to include the NUL in the search set.
            return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
        };
        if (name.empty() || bad(name) || bad(value) || name.find(':') != std::string::npos)
            return fail("invalid request header `" + name + "`");
        // "name;" is how curl sends a header with an empty value.
        ok = ok && headers.add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!ok)
        return request_error("out of memory");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy)
        return request_error("could not create a transfer");
    CURL* h = easy.get();
    Reply reply;
    FeedBody body{&reply.body};
    char error[CURL_ERROR_SIZE] = {};
    // Used for the first request and for redirects alike, so an https endpoint cannot be
    // redirected to http unless the insecure transport switch is on.
    const char* protocols = cfg.dangerousInsecureTransportProtocol ? "http,https" : "https";

    curl_easy_setopt(h, CURLOPT_URL, url.href.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals for timeouts, which do not mix well with threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.head);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // Limits the whole transfer. Without it curl sets no overall limit.
    if (cfg.timeout)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(cfg.timeout->count()));
    // The certificate chain and the host name are separate checks in curl, each relaxed by its own
    // switch.
    if (cfg.dangerousAcceptInvalidCerts)
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    if (cfg.dangerousAcceptInvalidHostnames)
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    // Without a proxy of our own, curl reads the usual *_proxy variables. Ours
    // carries every request: the empty no-proxy list overrides no_proxy.
    if (cfg.proxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, cfg.proxy->c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    }

    const CURLcode rc = curl_easy_perform(h);
    // Tested before rc, because the aborted write also sets rc and would give a less telling
    // message.
    if (body.tooLarge)
        return request_error("the response body is larger than 1 MiB");
    // The buffer starts empty and curl may leave it so, in which case the general text for the
    // code is used.
    if (rc != CURLE_OK)
        return request_error(error[0] ? error : curl_easy_strerror(rc));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

// Filled by position, so the order must follow the fields of ReleaseSettings; the neighbouring
// switches have the same type and the compiler would not notice a swap.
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

std::string encode_version_for_url(std::string_view version) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : version) {
        const auto byte = static_cast<unsigned char>(c);
        // Encodes '+' because servers commonly read it as a space in a query: "1.1.2+1" becomes
        // "1.1.2%2B1". A '%' passes unchanged, so the input must not be encoded already.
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
    // These are views into `version` and `build`, both of which outlive the loops below.
    const std::pair<std::string_view, std::string_view> values[] = {
        {"current_version", version},
        {"target", build.target},
        {"arch", build.arch},
        {"bundle_type", build.bundleType},
    };
    // Two passes, because parse_url encodes braces in a path but leaves them in a query. An
    // address ending in "/{{target}}?a={{arch}}" arrives with "%7B%7Btarget%7D%7D" and a plain
    // "{{arch}}", and becomes "/linux?a=x86_64" on such a build.
    for (const auto& [name, value] : values)
        replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
    for (const auto& [name, value] : values)
        replace_all(text, "{{" + std::string(name) + "}}", value);
    return text;
}

std::vector<std::string> platform_keys(const BuildInfo& build,
                                       const std::optional<std::string>& custom) {
    // A custom key replaces the derived ones altogether, with no fallback to them.
    if (custom)
        return {*custom};
    std::vector<std::string> keys;
    const std::string base = build.target + "-" + build.arch;
    // The more specific key goes first: linux, x86_64 and a bundle type "deb" give
    // "linux-x86_64-deb", then "linux-x86_64".
    if (build.bundleType != "unknown")
        keys.push_back(base + "-" + build.bundleType);
    keys.push_back(base);
    return keys;
}

// Three outcomes: an error, an empty optional when there is nothing to offer, or an offer.
Result<std::optional<ReleaseOffer>> check_for_release(const UpdaterCfg& cfg,
                                                      const BuildInfo& build) {
    if (cfg.endpoints.empty())
        return fail("Updater does not have any endpoints set.");
    // Parsed before any request, so a malformed own version fails without network traffic.
    const auto running = parse_semver(build.currentVersion);
    if (!running)
        return fail(running.error());

    std::optional<std::string> remembered;
    std::optional<ReleaseFeed> feed;
    for (const auto& endpoint : cfg.endpoints) {
        // Filling changes the text, so the address is parsed again and its scheme checked again. A
        // failure in either ends the check instead of moving on to the next endpoint.
        const auto url = parse_url(fill_endpoint(endpoint.href, build));
        if (!url)
            return fail(url.error());
        if (auto secure = check_endpoint_scheme(*url, cfg); !secure)
            return fail(secure.error());

        auto reply = http_get(*url, cfg);
        if (!reply) {
            remembered = reply.error();
            continue;
        }
        // 204 means the server has no update; the remaining endpoints are not asked.
        if (reply->status == 204)
            return std::optional<ReleaseOffer>{};
        // A status outside 2xx moves on without recording an error. If nothing else was
        // remembered, the general message below is returned.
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
        // An earlier endpoint's failure no longer matters once a feed has been read.
        remembered.reset();
        break;
    }
    if (remembered)
        return fail(*remembered);
    if (!feed)
        return fail("Could not fetch a valid release JSON from the remote");

    if (!is_newer_release(*running, feed->version, cfg.allowDowngrades))
        return std::optional<ReleaseOffer>{};

    const auto keys = platform_keys(build, cfg.platformTarget);
    auto entry = choose_platform_entry(*feed, keys, cfg.platformTarget.has_value());
    if (!entry)
        return fail(entry.error());

    // Versions are written from the parsed form, so the offer carries the spelling of to_string
    // and not the raw text.
    return std::optional<ReleaseOffer>(
        ReleaseOffer{to_string(*running), to_string(feed->version), feed->notes, feed->pubDate,
                     std::move(entry->url), std::move(entry->signature), settings_of(cfg)});
}

} // namespace vh
