#pragma once
// Fetching a release payload whole into memory.
#include "result.hpp"
#include "update/release_check.hpp"

#include <cstddef>
#include <string>

namespace vh {

// Payloads above this fail instead of exhausting memory.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t(1) << 30;

// GETs the offer's download address: the settings' headers, "accept:
// application/octet-stream" unless given, the updater's user agent, TLS and
// proxy as for the feed, no time limit. A status outside 2xx fails with
// "`Download request failed with status: 404 Not Found`".
Result<std::string> download_release(const ReleaseOffer& offer);

} // namespace vh
