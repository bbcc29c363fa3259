#pragma once
// The once-per-run update check: ask the feed, ask the player, download,
// verify, install and restart. Every outcome is one "update check: " line on
// standard error.
#include "base/result.hpp"
#include "base/utf8.hpp"
#include "desk.hpp"
#include "update/fetch/download.hpp"
#include "update/fetch/release_check.hpp"
#include "update/flow/update_progress.hpp"
#include "window.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

enum class UpdateText { Title, Ask, Notes, Yes, No, Fail };

// English for exactly "en", Thai for every other language text.
std::string_view update_text(UpdateText key, std::string_view lang);

// The domain named at the end of the `fail` texts.
inline constexpr std::string_view kUpdateFailDomain = "varnholt.example";

// The prompt: the `ask` text with {new} and {cur} filled in, then the notes
// (Unicode white space trimmed, at most 400 scalar values) when any remain.
std::string compose_update_prompt(const ReleaseOffer& offer, std::string_view lang);

// Unicode white space removed at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// The wait before the check: 3 s (test builds link a shorter one).
std::chrono::milliseconds update_check_delay();

// What the flow uses; the app passes the real ones, tests fakes.
struct UpdateDeps {
    std::chrono::milliseconds delay{3000};
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::optional<std::string>(const char*)> env;
    std::function<Result<std::optional<ReleaseOffer>>(const UpdaterCfg&)> check;
    std::function<Result<std::string>(const ReleaseOffer&, const DownloadWatch&)> download;
    std::function<Status(std::string_view payload, const ReleaseOffer&)> verify;
    std::function<Status(const ReleaseOffer&, const std::string& payload)> install;
    std::function<void()> restart;               // does not return
    std::function<void(const std::string&)> log; // one line, without its line feed
    std::function<ProgressClock::time_point()> now;
};

// The real operations: the configured settings, libcurl, minisign, the
// Linux installation, standard error.
UpdateDeps default_update_deps();

// The background task. Runs on a thread of its own, which also waits for the
// player's answer; the event loop never waits.
void run_update_check(Desk& desk, App& app, const Result<UpdaterCfg>& settings,
                      const UpdateDeps& deps);

} // namespace vh
