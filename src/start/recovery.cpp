/*
 * Decides what to do when the page's process ends or the page stops responding. The state lives in
 * the caller's PageEndLog and HangWatch and the time comes in as an argument, so nothing here
 * reads a clock or sets a timer. The verdict of note_page_end picks the launcher address and the
 * log line. For a hang, hang_responsive sets a deadline, hang_tick asks the question once it has
 * passed, and hang_answer takes the reply.
 */
#include "start/recovery.hpp"

#include "desk.hpp"

#include <charconv>

namespace vh {

AfterPageEnd note_page_end(PageEndLog& log, SteadyTime now) {
    // Relies on calls in time order, which keeps the oldest end in front; one exactly
    // kPageEndWindow old no longer counts.
    while (!log.ends.empty() && now - log.ends.front() >= kPageEndWindow)
        log.ends.pop_front();
    log.ends.push_back(now);
    // The log keeps its entries after giving up: an end soon after the
    // player's own retry gives up again instead of looping twice more.
    while (log.ends.size() > kPageEndLimit)
        log.ends.pop_front();
    // The end just added counts: were the limit 3, the third end within the window would give up.
    return log.ends.size() >= kPageEndLimit ? AfterPageEnd::GiveUp : AfterPageEnd::Relaunch;
}

std::string launcher_after(AfterPageEnd verdict) {
    return verdict == AfterPageEnd::GiveUp ? kStoppedLauncherUrl : kLauncherUrl;
}

std::string page_end_line(PageEndCause cause, AfterPageEnd verdict) {
    std::string line = "page process ended (";
    line += cause == PageEndCause::MemoryLimit ? "memory limit" : "crashed or killed";
    // The count follows kPageEndLimit, but "five minutes" is fixed text to keep in step with
    // kPageEndWindow.
    line += verdict == AfterPageEnd::GiveUp
                ? "): " + std::to_string(kPageEndLimit) +
                      " times within five minutes, the launcher waits for the player"
                : "): back through the launcher";
    return line;
}

std::optional<unsigned> page_memory_limit_mb(const char* value) {
    if (value == nullptr)
        return std::nullopt;
    std::string_view text(value);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    unsigned mb = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mb);
    // The whole text must be a number: "512MB" gives nothing, and a value below the minimum is
    // refused, not raised.
    if (error != std::errc() || end != text.data() + text.size() || mb < kMinPageMemoryMb)
        return std::nullopt;
    return mb;
}

HangStep hang_responsive(HangWatch& watch, bool responsive, SteadyTime now) {
    if (responsive) {
        bool wasAsking = watch.asking;
        watch = HangWatch{};
        return wasAsking ? HangStep::CloseQuestion : HangStep::None;
    }
    // Repeated reports neither postpone a running deadline nor start one while the question is
    // open.
    if (!watch.askAt && !watch.asking)
        watch.askAt = now + kHangPatience;
    return HangStep::None;
}

HangStep hang_tick(HangWatch& watch, SteadyTime now) {
    if (watch.asking || !watch.askAt || now < *watch.askAt)
        return HangStep::None;
    watch.asking = true;
    watch.askAt.reset();
    return HangStep::Ask;
}

HangStep hang_answer(HangWatch& watch, bool reload, SteadyTime now) {
    if (!watch.asking)
        return HangStep::None; // the page recovered meanwhile: nothing to do
    watch.asking = false;
    if (reload) {
        watch = HangWatch{};
        return HangStep::Reload;
    }
    // Waiting sets a new deadline at once, so the question returns without another unresponsive
    // report.
    watch.askAt = now + kHangPatience;
    return HangStep::None;
}

std::optional<SteadyTime> hang_deadline(const HangWatch& watch) {
    return watch.asking ? std::nullopt : watch.askAt;
}

HangQuestion hang_question(std::string_view lang) {
    // Only the exact code "en" gets English; any other, "en-US" included, gets Thai.
    if (lang == "en")
        return {"The game is not responding",
                "The game page has stopped responding. Wait for it, or reload the game?", "Wait",
                "Reload"};
    return {"เกมไม่ตอบสนอง", "หน้าเกมหยุดตอบสนอง จะรอต่อหรือโหลดเกมใหม่", "รอ", "โหลดใหม่"};
}

} // namespace vh
