/*
 * Runs one blocking GET through libcurl and returns the status with the body held in memory.
 * http_get builds and checks the header lines first, then sets up an easy handle and performs it;
 * meanwhile curl calls collect with body bytes and watch_transfer with progress. Those callbacks
 * can only tell curl to stop, so they leave the reason as flags in Body and Watch. http_get reads
 * the flags afterwards to tell a cancel, a stall, an oversized body or a skipped error body from a
 * plain curl failure.
 */
#include "update/fetch/http_request.hpp"

#include "update/fetch/release_check.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace vh {
namespace {

// Header names match without regard to ASCII case, so a configured "User-Agent" counts as
// "user-agent". The folding is written out to stay independent of the C locale; bytes outside A-Z
// must be equal.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Owns a curl_slist. curl keeps only the pointer given to CURLOPT_HTTPHEADER, so the list must
// outlive the transfer; copying is deleted because two owners would free it twice.
struct CurlList {
    curl_slist* head = nullptr;
    CurlList() = default;
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;
    ~CurlList() { curl_slist_free_all(head); }
    bool add(const std::string& line) {
        // On failure the append returns null and leaves the old list intact, so head is replaced
        // only on success; otherwise the earlier lines would leak. curl copies the text of the
        // line.
        auto* grown = curl_slist_append(head, line.c_str());
        if (!grown)
            return false;
        head = grown;
        return true;
    }
};

// What collect needs for one transfer and what it reports back. A write callback stops curl by
// returning a short count, which looks the same for each cause, so tooLarge and skipped record
// which one it was.
struct Body {
    const HttpGet* request = nullptr;
    CURL* easy = nullptr;
    std::string bytes;
    bool tooLarge = false;
    bool skipped = false;  // ended at the body of an unwanted error status
    bool reserved = false; // the buffer was sized from Content-Length
};

// No exception may cross curl's C frames: a body too large for memory ends the
// transfer with curl's write error instead.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) noexcept {
    auto* body = static_cast<Body*>(out);
    const std::size_t n = size * count;
    if (body->request->skipErrorBody) {
        // By the time body bytes arrive the status line has been read, so the code is known here.
        // Returning 0 for a non-empty piece makes curl stop with a write error, which http_get
        // forgives when skipped is set.
        long status = 0;
        curl_easy_getinfo(body->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            body->skipped = true;
            return 0;
        }
    }
    // Checked before appending, so bytes never exceeds maxBody: a body of exactly the limit
    // passes, and the piece that would cross it is dropped whole. This also covers bodies with no
    // announced length.
    if (body->bytes.size() + n > body->request->maxBody) {
        body->tooLarge = true;
        return 0;
    }
    try {
        // Grown by doubling, a large body would cost up to twice its size
        // (and a copy) on the way; a length within the limit is reserved once.
        if (!body->reserved) {
            // Set before the attempt, so the length is asked for at the first piece only. curl
            // reports -1 when the server announced none, and append_body then grows the buffer as
            // pieces come.
            body->reserved = true;
            curl_off_t length = -1;
            curl_easy_getinfo(body->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length > 0 && static_cast<std::uint64_t>(length) <= body->request->maxBody)
                body->bytes.reserve(static_cast<std::size_t>(length));
        }
        append_body(body->bytes, std::string_view(data, n), body->request->maxBody);
        return n;
    } catch (...) {
        return 0;
    }
}

// Progress, the player's cancel and the stall watch; curl calls it at least
// about once a second, data or not.
struct Watch {
    const HttpGet* request = nullptr;
    CURL* easy = nullptr;
    // Starts at -1, a count curl never reports, so the first callback always differs and restarts
    // the stall clock even with 0 bytes received.
    curl_off_t received = -1;
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
    bool cancelled = false;
    bool stalled = false;
};

int watch_transfer(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t,
                   curl_off_t) noexcept {
    auto* watch = static_cast<Watch*>(data);
    const auto now = std::chrono::steady_clock::now();
    // A change in either direction counts as activity, since the count can start over after a
    // redirect. Time spent connecting or waiting for headers leaves it at 0 and so counts towards
    // the stall limit.
    if (dlnow != watch->received) {
        watch->received = dlnow;
        watch->lastData = now;
    } else if (watch->request->stallLimit && now - watch->lastData >= *watch->request->stallLimit) {
        watch->stalled = true;
        return 1;
    }
    if (!watch->request->progress)
        return 0;
    // The status is 0 until a response begins and 3xx while a redirect is followed; progress hears
    // of neither, nor of error bodies. The stall check above applies in all these phases.
    long status = 0;
    curl_easy_getinfo(watch->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return 0;
    std::optional<std::uint64_t> total;
    // curl passes 0 for an unknown length, which becomes an empty total rather than a total of
    // zero bytes.
    if (dltotal > 0)
        total = static_cast<std::uint64_t>(dltotal);
    // An exception must not unwind through curl, so a throwing progress function ends the transfer
    // just as one returning false does.
    try {
        if (watch->request->progress(static_cast<std::uint64_t>(dlnow), total))
            return 0;
    } catch (...) {
    }
    watch->cancelled = true;
    return 1;
}

} // namespace

// With a 256 MiB limit, a capacity of 15 needing 1000 bytes gives 4096, 16 MiB needing a little
// more gives 32 MiB, and 250 MiB gives 256 MiB instead of 266. The limit trims only spare room: a
// larger `needed` is still returned, so enforcing the limit is left to the caller, as collect
// does.
std::size_t grown_body_capacity(std::size_t capacity, std::size_t needed, std::size_t limit) {
    if (needed <= capacity)
        return capacity;
    std::size_t grown = capacity < kBodyGrowthStep ? std::max<std::size_t>(capacity * 2, 4096)
                                                   : capacity + kBodyGrowthStep;
    return std::max(needed, std::min(grown, limit));
}

// `piece` must not view `body` itself, because the old buffer is released before the last append.
// If the new buffer cannot be allocated, the exception leaves `body` unchanged.
void append_body(std::string& body, std::string_view piece, std::size_t limit) {
    const std::size_t needed = body.size() + piece.size();
    if (needed > body.capacity()) {
        // A fresh string takes the capacity asked for; reserve on this one
        // would round up to twice its present capacity.
        std::string grown;
        grown.reserve(grown_body_capacity(body.capacity(), needed, limit));
        grown.append(body);
        body.swap(grown);
    }
    body.append(piece);
}

std::string http_request_error(std::string_view url, std::string_view why) {
    return "error sending request for url (" + std::string(url) + "): " + std::string(why);
}

Result<std::vector<std::string>> request_header_lines(std::string_view accept,
                                                      std::span<const HttpHeader> headers) {
    const auto has = [&](std::string_view name) {
        // Looks at the settings' headers only, so a default line is left out whenever they carry
        // that name in any case, even with an empty value.
        return std::ranges::any_of(headers,
                                   [&](const auto& h) { return same_name(h.first, name); });
    };
    std::vector<std::string> lines;
    if (!has("accept"))
        lines.push_back("accept: " + std::string(accept));
    if (!has("user-agent"))
        lines.push_back("user-agent: " + updater_user_agent());
    for (const auto& [name, value] : headers) {
        // CR or LF would let a value start another header line, and NUL would cut the line short
        // in curl's C string. The explicit length 3 keeps the NUL in the search set; a plain
        // literal would end before it.
        const auto bad = [](std::string_view s) {
            return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
        };
        if (name.empty() || bad(name) || bad(value) || name.find(':') != std::string::npos)
            return fail("invalid request header `" + name + "`");
        // "name;" is how curl sends a header with an empty value.
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    return lines;
}

// Blocks until the exchange ends. The strings and callbacks in `request` are used by reference
// throughout, so it must stay alive and unchanged until the return.
Result<HttpReply> http_get(const HttpGet& request) {
    // call_once lets several threads make their first request together while the global setup runs
    // once.
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const auto request_error = [&](std::string_view why) {
        return fail(http_request_error(request.url, why));
    };

    const auto lines = request_header_lines(request.accept, request.headers);
    if (!lines)
        return fail(lines.error());
    // Declared before the handle, so it is destroyed after it and the handle never outlives the
    // list it points to.
    CurlList headers;
    for (const auto& line : *lines)
        if (!headers.add(line))
            return request_error("out of memory");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy)
        return request_error("could not create a transfer");
    CURL* h = easy.get();
    Body body;
    body.request = &request;
    body.easy = h;
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals for its timeouts, which would be unsuitable in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.head);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Redirects obey the same scheme list as the first address, so an https-only request cannot be
    // led to plain http. More than 10 redirects fail the transfer.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols);
    // Lets curl stop on the announced length before any body is delivered; without it the limit is
    // applied by collect as the bytes come in.
    if (request.refuseAnnouncedOversize)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBody));
    if (request.timeout)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (request.acceptInvalidCerts)
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    if (request.acceptInvalidHostnames)
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    // Without a proxy of our own, curl reads the usual *_proxy variables. Ours
    // carries every request: the empty no-proxy list overrides no_proxy.
    if (request.proxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, request.proxy->c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    }

    Watch watch;
    watch.request = &request;
    watch.easy = h;
    // watch_transfer is installed only when someone needs it. NOPROGRESS is on by default and must
    // be cleared, or curl would not call it.
    if (request.progress || request.stallLimit) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_transfer);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode rc = curl_easy_perform(h);
    // Both flags are read before rc because curl reports the same aborted-by-callback code for a
    // cancel and a stall.
    if (watch.cancelled)
        return request_error("cancelled");
    if (watch.stalled)
        return request_error("no data received for " + std::to_string(request.stallLimit->count()) +
                             (request.stallLimit->count() == 1 ? " second" : " seconds"));
    HttpReply reply;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    // The limit shows up in two ways: collect's own flag, or curl's code when the announced length
    // was too big. Either yields a reply, not an error, so callers have to test tooLarge before
    // using the body.
    reply.tooLarge = body.tooLarge || rc == CURLE_FILESIZE_EXCEEDED;
    // A skipped error body also leaves rc at a write error, yet the status is valid and is
    // returned. The error buffer is preferred for its detail; it stays empty when curl wrote
    // nothing, and the generic text for rc is used then.
    if (rc != CURLE_OK && !reply.tooLarge && !body.skipped)
        return request_error(error[0] ? error : curl_easy_strerror(rc));
    reply.body = std::move(body.bytes);
    return reply;
}

// Looked up from the number, not from the response, since HTTP/2 sends no phrase. The views refer
// to string literals and stay valid for the whole run.
std::string_view http_reason_phrase(long status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    // Gaps in the table end here too: 306 and 419 both give this text.
    default:
        return "<unknown status code>";
    }
}

} // namespace vh
