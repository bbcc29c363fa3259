#pragma once
// Fetching a release payload whole into memory.
#include "base/result.hpp"
#include "update/fetch/release_check.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vh {

// Payloads above this fail instead of exhausting memory: a release is a few
// tens of MiB, and the payload is held whole until its signature is checked.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t(256) << 20;

// A transfer that receives nothing for this long fails: 60 s (test builds
// link a shorter one).
std::chrono::seconds download_stall_limit();

// What the caller learns while the payload arrives, and how it stops it.
struct DownloadWatch {
    // Bytes so far and the announced length, if any; false stops the download.
    std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
    std::chrono::seconds stallLimit = download_stall_limit();
};

// GETs the offer's download address: the settings' headers, "accept:
// application/octet-stream" unless given, the updater's user agent, TLS and
// proxy as for the feed. The whole transfer has no time limit; it fails only
// when nothing arrives for `watch.stallLimit`. A status outside 2xx fails with
// "`Download request failed with status: 404 Not Found`"; a body (or an
// announced Content-Length) above kMaxPayloadBytes fails before it is read
// further, with "the update payload at <url> is larger than 256 MiB".
Result<std::string> download_release(const ReleaseOffer& offer, const DownloadWatch& watch = {});

} // namespace vh
