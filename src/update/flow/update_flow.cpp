#include "update/flow/update_flow.hpp"

#include "base/url.hpp"
#include "base/utf8.hpp"
#include "update/install/install_memo.hpp"
#include "window/window_store.hpp"

#include <array>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

namespace vh {
namespace {

struct TextPair {
    std::string_view thai;
    std::string_view english;
};

// Keyed by UpdateText, in its order.
constexpr std::array<TextPair, 6> kTexts{{
    {"อัปเดตแอป Varnholt", "Varnholt app update"}, // Title
    {"แอปเวอร์ชันใหม่ {new} พร้อมแล้ว (เครื่องนี้ใช้ {cur})\nติดตั้งตอนนี้ไหม? แอปจะปิดแล้วเปิดใหม่เอง "
     "ตัวละครและข้อมูลเกมอยู่บนเซิร์ฟเวอร์ ไม่หายไป",
     "A new version of the app, {new}, is ready (this computer has {cur}).\nInstall it now? The "
     "app will close and open again. Your characters and game data are on the server and stay "
     "safe."},                  // Ask
    {"มีอะไรใหม่", "What's new"}, // Notes
    {"ติดตั้งเลย", "Install now"}, // Yes
    {"ไว้ทีหลัง", "Later"},        // No
    {"ติดตั้งอัปเดตไม่สำเร็จ แอปจะลองใหม่ครั้งหน้าที่เปิด หรือดาวน์โหลดแอปใหม่ได้ที่ varnholt.example",
     "The update could not be installed. The app will try again next time it opens, or download "
     "the app again from varnholt.example."}, // Fail
}};

constexpr std::size_t kNotesShown = 400;
constexpr std::chrono::seconds kFeedTimeLimit{20};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The scalar value at `at` of valid UTF-8, moving past it.
char32_t next_scalar(std::string_view text, std::size_t& at) {
    std::size_t length = 1;
    const auto value = decode_utf8(text, at, length);
    at += length;
    return value.value_or(0xFFFD);
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Waits for the player's answer: a box that goes away without one, or an
// answer callback dropped unanswered, counts as false.
bool ask_player(App& app, const DialogSpec& spec) {
    if (!app.show_dialog)
        return false;
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    // Once the callback is answered or dropped, the promise resolves.
    struct Slot {
        std::shared_ptr<std::promise<bool>> promise;
        bool used = false;
    };
    auto slot = std::make_shared<Slot>(Slot{answer});
    answer.reset();
    app.show_dialog(spec, [slot](bool yes) {
        if (slot->used)
            return;
        slot->used = true;
        slot->promise->set_value(yes);
        slot->promise.reset();
    });
    slot.reset();
    try {
        return answered.get();
    } catch (const std::future_error&) {
        return false;
    }
}

} // namespace

std::string_view update_text(UpdateText key, std::string_view lang) {
    const TextPair& pair = kTexts[static_cast<std::size_t>(key)];
    return lang == "en" ? pair.english : pair.thai;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_unicode_space(next_scalar(text, next)))
            break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t probe = start;
        if (!is_unicode_space(next_scalar(text, probe)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string compose_update_prompt(const ReleaseOffer& offer, std::string_view lang) {
    std::string text(update_text(UpdateText::Ask, lang));
    replace_all(text, "{new}", offer.version);
    replace_all(text, "{cur}", offer.currentVersion);
    if (offer.notes) {
        std::string_view notes = trim_unicode_space(*offer.notes);
        if (!notes.empty()) {
            text += "\n\n";
            text += update_text(UpdateText::Notes, lang);
            text += ":\n";
            text += first_scalars(notes, kNotesShown);
        }
    }
    return text;
}

void run_update_check(Desk& desk, App& app, const Result<UpdaterCfg>& settings,
                      const UpdateDeps& deps) {
    const auto log = [&](const std::string& what) { deps.log("update check: " + what); };

    // 1. A moment for the window and the game to come up first.
    if (deps.delay.count() > 0)
        deps.sleep(deps.delay);

    // 2. The built-in settings, with the feed's time limit.
    if (!settings) {
        log(settings.error());
        return;
    }
    UpdaterCfg cfg = *settings;
    cfg.timeout = kFeedTimeLimit;

    // 3. A feed address from the environment replaces the built-in ones.
    if (auto feed = deps.env("VARNHOLT_UPDATE_FEED"); feed && valid_utf8(*feed)) {
        auto url = parse_url(*feed);
        if (!url) {
            log(url.error());
            return;
        }
        if (url->scheme != "https") {
            log(std::string(insecure_endpoint_message));
            return;
        }
        cfg.endpoints = {*url};
    }

    // 4. The feed.
    auto found = deps.check(cfg);
    if (!found) {
        log(found.error());
        return;
    }
    if (!found->has_value()) {
        log("up to date");
        return;
    }
    const ReleaseOffer& offer = **found;

    // A release that came back older than itself is not offered again.
    std::optional<std::filesystem::path> memoFolder;
    if (app.config_dir) {
        if (auto folder = app.config_dir())
            memoFolder = *folder;
    }
    const std::optional<std::string> lastInstalled =
        memoFolder ? read_installed_version(*memoFolder) : std::nullopt;
    if (auto refused = refused_offer(lastInstalled, offer.currentVersion, offer.version)) {
        log(*refused);
        return;
    }

    // 5.
    log(offer.currentVersion + " -> " + offer.version);

    // 6. The language, copied under its lock.
    std::string lang;
    {
        std::lock_guard guard(desk.winLock);
        lang = desk.win.lang;
    }

    // 7-9. The prompt.
    DialogSpec prompt{std::string(update_text(UpdateText::Title, lang)),
                      compose_update_prompt(offer, lang), DialogKind::Information,
                      std::string(update_text(UpdateText::Yes, lang)),
                      std::string(update_text(UpdateText::No, lang))};
    if (!ask_player(app, prompt)) {
        log("later");
        return;
    }

    // 10. Download, verify, install; the first failure ends it. The strip
    // shows how far it got; the player may cancel until the installation.
    // The flag is shared with the shell's Cancel, which may outlive this run.
    auto cancelFlag = std::make_shared<std::atomic<bool>>(false);
    ProgressThrottle throttle;
    const auto show = [&](const UpdateProgress& progress) {
        if (!app.show_progress || cancelFlag->load() ||
            !progress_due(throttle, progress, deps.now()))
            return;
        app.show_progress(progress_view(progress, offer.version, lang),
                          [cancelFlag] { cancelFlag->store(true); });
    };
    const auto hide = [&] {
        if (app.hide_progress)
            app.hide_progress();
    };
    const auto stop_if_cancelled = [&] {
        if (!cancelFlag->load())
            return false;
        hide();
        log("cancelled");
        return true;
    };
    show({UpdateStage::Downloading, 0, std::nullopt});
    DownloadWatch watch;
    watch.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        show({UpdateStage::Downloading, received, total});
        return !cancelFlag->load();
    };
    auto payload = deps.download(offer, watch);
    if (stop_if_cancelled())
        return;
    Status installed = payload ? Status{} : fail(payload.error());
    if (installed) {
        show({UpdateStage::Verifying, 0, std::nullopt});
        installed = deps.verify(*payload, offer);
        if (stop_if_cancelled())
            return;
    }
    if (installed) {
        show({UpdateStage::Installing, 0, std::nullopt});
        // Remembered before the installer runs: on Windows it never returns.
        if (memoFolder)
            (void)write_installed_version(*memoFolder, offer.version);
        installed = deps.install(offer, *payload);
        if (!installed && memoFolder)
            (void)write_installed_version(*memoFolder, lastInstalled);
    }
    if (!installed) {
        hide();
        log("install failed: " + installed.error());
        if (app.show_dialog) {
            app.show_dialog(DialogSpec{std::string(update_text(UpdateText::Title, lang)),
                                       std::string(update_text(UpdateText::Fail, lang)),
                                       DialogKind::Warning,
                                       {},
                                       {}},
                            [](bool) {});
        }
        return;
    }

    // 11. The restarted app opens where this one was: the window state is
    // saved as a close saves it.
    log("installed, restarting");
    if (app.run_on_loop) {
        app.run_on_loop([&] {
            hide();
            if (!app.find_window)
                return;
            if (auto main = app.find_window(kMainLabel))
                save_window_state(desk, *main);
        });
    }
    deps.restart();
}

} // namespace vh
