#pragma once
// The updater's one kind of request: a GET over libcurl with the settings'
// headers, TLS and proxy switches, its body read whole into memory.
#include "base/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vh {

using HttpHeader = std::pair<std::string, std::string>;

struct HttpGet {
    std::string url;
    std::string_view accept;             // sent unless `headers` name an accept
    std::span<const HttpHeader> headers; // the settings' own, sent as given
    const char* protocols = "https";     // allowed for the request and its redirects
    std::optional<std::string> proxy;    // carries every request when set
    bool acceptInvalidCerts = false;
    bool acceptInvalidHostnames = false;
    std::optional<std::chrono::milliseconds> timeout; // whole exchange; none when unset
    std::size_t maxBody = 0; // a Content-Length within it sizes the body's buffer at once
    // A Content-Length above maxBody ends the transfer before the body.
    bool refuseAnnouncedOversize = false;
    // The body of a status outside 2xx is not wanted: the transfer ends at it.
    bool skipErrorBody = false;
    // Told how much of a 2xx body has arrived (and the announced length, when
    // there is one) as it arrives, and about once a second while nothing does.
    // Returning false ends the transfer: http_get fails with "cancelled".
    std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
    // No data for this long fails the transfer ("no data received for N
    // seconds"); a transfer that keeps moving, however slowly, goes on.
    std::optional<std::chrono::seconds> stallLimit;
};

struct HttpReply {
    long status = 0;
    std::string body;
    bool tooLarge = false; // the body went past maxBody; `body` is cut short
};

// A body of unknown length grows its buffer by doubling up to this, then by
// this much at a time, and never past the body's limit: std::string's own
// doubling would take up to twice the limit for a body just under it.
inline constexpr std::size_t kBodyGrowthStep = std::size_t(16) << 20;

// The buffer to hold `needed` bytes in place of one of `capacity` (kept
// when it is enough), for a body of at most `limit` bytes.
std::size_t grown_body_capacity(std::size_t capacity, std::size_t needed, std::size_t limit);

// Appends `piece` to `body`, growing the buffer as grown_body_capacity says.
void append_body(std::string& body, std::string_view piece, std::size_t limit);

// "error sending request for url (<url>): <why>"
std::string http_request_error(std::string_view url, std::string_view why);

// The header lines sent: `accept` and the updater's user agent unless the
// settings name their own, then the settings' headers in order. A name that
// is empty or holds ':', CR, LF or NUL, or a value holding CR, LF or NUL,
// fails with "invalid request header `<name>`".
Result<std::vector<std::string>> request_header_lines(std::string_view accept,
                                                      std::span<const HttpHeader> headers);

// A reply comes back for every complete exchange, for one ended by the size
// limit (`tooLarge`) and for one ended at an unwanted error body; anything
// else fails with request_header_lines' text or with http_request_error and
// curl's description.
Result<HttpReply> http_get(const HttpGet& request);

// The standard reason phrase of an HTTP status, "<unknown status code>" for
// an unregistered one.
std::string_view http_reason_phrase(long status);

} // namespace vh
