#pragma once
// Never a dead window: what the app does when the page's web process ends
// or stops answering. The shell reports what happened and when; these
// decide what follows, so the bounds can be tested with a fake clock.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

using SteadyTime = std::chrono::steady_clock::time_point;

// A page process that ends this many times within the window below is left
// ended: the launcher shows that the game stopped and waits for the player.
inline constexpr std::size_t kPageEndLimit = 3;
inline constexpr std::chrono::minutes kPageEndWindow{5};

// The launcher showing that the game stopped unexpectedly instead of
// trying to open it.
inline constexpr const char* kStoppedLauncherUrl = "http://app.localhost/index.html#stopped";

// Why the page's process ended, as the web view reports it.
enum class PageEndCause { Crashed, MemoryLimit };

enum class AfterPageEnd { Relaunch, GiveUp };

// Ends of the page process in the last few minutes, oldest first.
struct PageEndLog {
    std::deque<SteadyTime> ends;
};

// Records one end at `now` and says what to do: back through the launcher
// (as F5 does), or, on the limit-th end within the window, stop trying.
AfterPageEnd note_page_end(PageEndLog& log, SteadyTime now);

// Where the window goes after an end.
std::string launcher_after(AfterPageEnd verdict);

// The one standard-error line for an end (no line break).
std::string page_end_line(PageEndCause cause, AfterPageEnd verdict);

// The memory the game page's process may use before it is ended (and the
// game comes back through the launcher): VARNHOLT_PAGE_MEMORY_MB, a whole
// number of megabytes from 64 up; unset or anything else keeps the web
// view's own limit (the machine's memory, at most 3 GB).
inline constexpr unsigned kMinPageMemoryMb = 64;
std::optional<unsigned> page_memory_limit_mb(const char* value);

// A page that stops answering: asked about after this long, and again this
// long after the player chose to wait.
inline constexpr std::chrono::seconds kHangPatience{10};

enum class HangStep {
    None,
    Ask,           // raise the question
    CloseQuestion, // the page answers again: take the question away
    Reload,        // end the stuck process and go back through the launcher
};

struct HangWatch {
    std::optional<SteadyTime> askAt; // set while the page does not answer
    bool asking = false;             // the question is up
};

// The web view's report whether the page's process answers.
HangStep hang_responsive(HangWatch& watch, bool responsive, SteadyTime now);
// A timer reached `now`; asks when the page has not answered long enough.
HangStep hang_tick(HangWatch& watch, SteadyTime now);
// The player's answer: reload, or wait another while.
HangStep hang_answer(HangWatch& watch, bool reload, SteadyTime now);
// When hang_tick next has something to do, if ever.
std::optional<SteadyTime> hang_deadline(const HangWatch& watch);

// The question in the player's language (English for exactly "en").
struct HangQuestion {
    std::string title;
    std::string message;
    std::string wait;
    std::string reload;
};
HangQuestion hang_question(std::string_view lang);

} // namespace vh
