#pragma once
// What the player sees while an accepted update works: the strip's texts in
// the game's language, its bar, and how often it may change.
#include "window.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

enum class UpdateStage { Downloading, Verifying, Installing };

struct UpdateProgress {
    UpdateStage stage = UpdateStage::Downloading;
    std::uint64_t received = 0;         // bytes of the payload so far
    std::optional<std::uint64_t> total; // the announced length; none when the server sent none

    bool operator==(const UpdateProgress&) const = default;
};

// Whole per cent received, rounded down (100 only when all has arrived, and
// never more); none without a usable length.
std::optional<unsigned> progress_percent(std::uint64_t received,
                                         std::optional<std::uint64_t> total);

// Megabytes (10^6 bytes) with one decimal, rounded down: 10849999 gives "10.8".
std::string megabytes(std::uint64_t bytes);

// The strip for a stage of `version` in `lang` (English for exactly "en",
// Thai for every other value): its text, its bar (none while the length is
// unknown: the bar pulses) and the Cancel button, which the installation
// itself no longer has.
ProgressView progress_view(const UpdateProgress& progress, std::string_view version,
                           std::string_view lang);

// The strip changes at most this often while the payload arrives.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

using ProgressClock = std::chrono::steady_clock;

struct ProgressThrottle {
    std::optional<UpdateProgress> shown; // the last progress let through
    ProgressClock::time_point shownAt{};
};

// Whether `progress`, reported at `now`, is to be shown. The first report
// and each new stage show at once; within a stage a report shows only when
// something changed and kProgressInterval has passed since the last one.
bool progress_due(ProgressThrottle& throttle, const UpdateProgress& progress,
                  ProgressClock::time_point now);

} // namespace vh
