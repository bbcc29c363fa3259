/*
 * Fetches an update payload into memory with libcurl and turns each failure into an error text.
 * download_release prepares the headers and options, then curl calls collect for every piece of
 * the body. collect stops the transfer by returning 0, for an error status or for too much data,
 * and leaves the reason in Body or in the response code. After the transfer these are read in a
 * fixed order, status first, because curl itself reports both cases as the same write error.
 */
#include "update/download.hpp"

#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace vh {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // Folds ASCII letters only, without the locale, so "User-Agent" equals "user-agent" under
        // any language setting.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Owns the list and frees it at the end of its scope. It must not be copied, as both copies would
// free the same nodes.
struct CurlList {
    curl_slist* head = nullptr;
    ~CurlList() { curl_slist_free_all(head); }
    bool add(const std::string& line) {
        auto* grown = curl_slist_append(head, line.c_str());
        // On failure curl returns null and leaves the old list intact, so head is kept and still
        // gets freed.
        if (!grown)
            return false;
        head = grown;
        return true;
    }
};

struct Body {
    // Borrowed from download_release so that collect can ask for the status; not freed here.
    CURL* easy = nullptr;
    std::string bytes;
    bool tooLarge = false;
};

// No exception may cross curl's C frames.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) noexcept {
    auto* body = static_cast<Body*>(out);
    const std::size_t n = size * count;
    // The body of an error status is not wanted.
    long status = 0;
    curl_easy_getinfo(body->easy, CURLINFO_RESPONSE_CODE, &status);
    // Returning fewer bytes than were offered makes curl stop with CURLE_WRITE_ERROR, so an error
    // page is not downloaded.
    if (status < 200 || status > 299)
        return 0;
    // Counts what really arrives, which also limits a response that announces no length. The test
    // comes before the append, so bytes stays within the limit.
    if (body->bytes.size() + n > kMaxPayloadBytes) {
        body->tooLarge = true;
        return 0;
    }
    try {
        body->bytes.append(data, n);
        return n;
    } catch (...) {
        // Running out of memory ends the transfer the same way, but with tooLarge unset, so it is
        // reported as a request error.
        return 0;
    }
}

} // namespace

// Each result is a string literal, so the view stays valid for the whole run. A code without an
// entry, such as 306, gets the default text.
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
    default:
        return "<unknown status code>";
    }
}

Result<std::string> download_release(const ReleaseOffer& offer) {
    static std::once_flag global;
    // curl's global set-up has to happen before the first handle; call_once keeps two threads from
    // running it together.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const ReleaseSettings& settings = offer.settings;
    const std::string& url = offer.downloadUrl.href;
    const auto request_error = [&](std::string_view why) {
        return fail("error sending request for url (" + url + "): " + std::string(why));
    };

    // curl keeps only a pointer to this list. Declared before the handle, it is destroyed after
    // it.
    CurlList headers;
    const auto has = [&](std::string_view name) {
        // A header from the settings replaces the default of the same name, in whatever case it is
        // written, instead of being sent beside it.
        return std::ranges::any_of(settings.headers,
                                   [&](const auto& h) { return same_name(h.first, name); });
    };
    bool ok = true;
    if (!has("accept"))
        ok = ok && headers.add("accept: application/octet-stream");
    if (!has("user-agent"))
        ok = ok && headers.add("user-agent: " + updater_user_agent());
    for (const auto& [name, value] : settings.headers) {
        const auto bad = [](std::string_view s) {
            // A line break would start another header line, and a zero byte would cut the text
            // short at c_str(). The length 3 is given because the literal would otherwise end at
            // its zero byte.
            return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
        };
        if (name.empty() || bad(name) || bad(value) || name.find(':') != std::string::npos)
            return fail("invalid request header `" + name + "`");
        // curl reads "name:" without a value as an order to drop that header; "name;" is its form
        // for sending one with an empty value.
        ok = ok && headers.add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!ok)
        return request_error("out of memory");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy)
        return request_error("could not create a transfer");
    CURL* h = easy.get();
    Body body;
    body.easy = h;
    char error[CURL_ERROR_SIZE] = {};
    // The payload is checked against its signature, so plain http is as good
    // as https here; other schemes (file:, ftp:) never.
    const char* protocols = "http,https";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals, which would affect the whole process when the download runs
    // on a side thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.head);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // Lets curl give up at once when the announced length is over the limit; collect covers the
    // other responses.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxPayloadBytes));
    if (settings.dangerousAcceptInvalidCerts)
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    if (settings.dangerousAcceptInvalidHostnames)
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    if (settings.proxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, settings.proxy->c_str());
        // An empty list overrides a no_proxy variable in the environment, so the configured proxy
        // is used for every host.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The status is looked at first because collect refuses an error body: a 404 with a body
    // arrives here as CURLE_WRITE_ERROR and should read "404 Not Found", not as a write failure. A
    // status of 0 means that no response came, and falls through.
    if (rc == CURLE_OK || rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED) {
        if (status != 0 && (status < 200 || status > 299))
            return fail("`Download request failed with status: " + std::to_string(status) + " " +
                        std::string(http_reason_phrase(status)) + "`");
    }
    if (body.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return fail("the update payload at " + url + " is larger than 1 GiB");
    // curl does not fill the buffer for every error, so its general text for the code stands in
    // when it is empty.
    if (rc != CURLE_OK)
        return request_error(error[0] ? error : curl_easy_strerror(rc));
    // A member is not moved on return by itself; without std::move the whole payload would be
    // copied.
    return std::move(body.bytes);
}

} // namespace vh
