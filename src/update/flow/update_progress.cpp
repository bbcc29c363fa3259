/*
 * Turns download counts and stages into what the progress strip shows, and limits how often it
 * changes. The update flow asks progress_due first and builds a view with progress_view only for a
 * report that is let through. The text starts as a pattern from one of two language tables, whose
 * marks are then filled one after another. The only state kept between calls is the caller's
 * ProgressThrottle.
 */
#include "update/flow/update_progress.hpp"

#include <algorithm>

namespace vh {
namespace {

// A mark in braces that progress_view does not fill reaches the player as it stands, so a new one
// needs its own fill call there.
struct StripTexts {
    std::string_view downloading; // {new}, {percent}, {received}, {total}
    std::string_view downloadingNoLength;
    std::string_view verifying;
    std::string_view installing;
    std::string_view cancel;
};

constexpr StripTexts kThai{
    "กำลังดาวน์โหลดแอปเวอร์ชัน {new}: {percent}% ({received} จาก {total} MB)",
    "กำลังดาวน์โหลดแอปเวอร์ชัน {new}: {received} MB",
    "กำลังตรวจสอบลายเซ็นของเวอร์ชัน {new}",
    "กำลังติดตั้งเวอร์ชัน {new} แอปจะปิดแล้วเปิดใหม่เอง",
    "ยกเลิก",
};

constexpr StripTexts kEnglish{
    "Downloading version {new} of the app: {percent}% ({received} of {total} MB)",
    "Downloading version {new} of the app: {received} MB",
    "Checking the signature of version {new}",
    "Installing version {new}. The app will close and open again.",
    "Cancel",
};

std::string fill(std::string_view pattern, std::string_view name, std::string_view value) {
    std::string text(pattern);
    const std::string mark = "{" + std::string(name) + "}";
    // The search resumes after the inserted value, so a value containing its own mark cannot loop
    // for ever.
    for (auto at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
    return text;
}

// A zero length says nothing of the payload's size (and would divide by it).
std::optional<std::uint64_t> usable(std::optional<std::uint64_t> total) {
    return total && *total > 0 ? total : std::nullopt;
}

} // namespace

std::optional<unsigned> progress_percent(std::uint64_t received,
                                         std::optional<std::uint64_t> total) {
    const auto length = usable(total);
    if (!length)
        return std::nullopt;
    if (received >= *length)
        return 100;
    // In floating point: an announced length may be any 64-bit value.
    const auto percent = static_cast<unsigned>(double(received) * 100.0 / double(*length));
    // Near the end of a huge length both doubles can round to the same number and give 100, which
    // the cap turns into 99. 1999 of 2000 bytes is 99.95, cut to 99.
    return std::min(percent, 99u);
}

std::string megabytes(std::uint64_t bytes) {
    const std::uint64_t tenths = bytes / 100000;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

ProgressView progress_view(const UpdateProgress& progress, std::string_view version,
                           std::string_view lang) {
    const StripTexts& texts = lang == "en" ? kEnglish : kThai;
    ProgressView view;
    switch (progress.stage) {
    case UpdateStage::Downloading:
        if (auto percent = progress_percent(progress.received, progress.total)) {
            view.text = fill(texts.downloading, "percent", std::to_string(*percent));
            // The total is present here, since progress_percent gives a value only for a length
            // above zero.
            view.text = fill(view.text, "total", megabytes(*progress.total));
            view.fraction = std::min(1.0, double(progress.received) / double(*progress.total));
        } else {
            view.text = std::string(texts.downloadingNoLength);
        }
        view.text = fill(view.text, "received", megabytes(progress.received));
        view.cancel = texts.cancel;
        break;
    case UpdateStage::Verifying:
        view.text = texts.verifying;
        view.fraction = 1.0;
        view.cancel = texts.cancel;
        break;
    case UpdateStage::Installing:
        view.text = texts.installing;
        view.fraction = 1.0;
        break;
    }
    // The version goes in last, so a mark inside its text is not filled by the calls above.
    view.text = fill(view.text, "new", version);
    return view;
}

bool progress_due(ProgressThrottle& throttle, const UpdateProgress& progress,
                  ProgressClock::time_point now) {
    const bool newStage = !throttle.shown || throttle.shown->stage != progress.stage;
    if (!newStage && (*throttle.shown == progress || now - throttle.shownAt < kProgressInterval))
        return false;
    throttle.shown = progress;
    // The time moves only for a report let through: with changing counts at 0, 40 and 120 ms, the
    // first and third are shown.
    throttle.shownAt = now;
    return true;
}

} // namespace vh
