#pragma once
// Fetching a release payload whole into memory.
#include "result.hpp"
#include "update/release_check.hpp"

#include <cstddef>
#include <string>

namespace vh {

// Payloads above this fail instead of exhausting memory: a release is a few
// tens of MiB, and the payload is held whole until its signature is checked.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t(256) << 20;

// GETs the offer's download address: the settings' headers, "accept:
// application/octet-stream" unless given, the updater's user agent, TLS and
// proxy as for the feed, no time limit. A status outside 2xx fails with
// "`Download request failed with status: 404 Not Found`"; a body (or an
// announced Content-Length) above kMaxPayloadBytes fails before it is read
// further, with "the update payload at <url> is larger than 256 MiB".
Result<std::string> download_release(const ReleaseOffer& offer);

} // namespace vh
