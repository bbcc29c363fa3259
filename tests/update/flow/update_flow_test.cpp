// The update flow against a fake offer source and a fake dialog service.
#include "../../fake_window.hpp"
#include "update/flow/update_flow.hpp"
#include "update/install/install_memo.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <unistd.h>

namespace vh {
namespace {

using namespace std::chrono_literals;

struct Shown {
    DialogSpec spec;
};

// A run of the flow with fakes: the dialog answers as told (or drops the
// callback unanswered), every call and log line is recorded.
struct FlowRun {
    // What run() hands to the flow; the constructor fills `app` and `deps` with lambdas that read
    // the answers below and write the records below. A test changes the answers before run() and
    // reads the records after it.
    Desk desk;
    App app;
    UpdateDeps deps;
    std::optional<bool> answer = false; // nothing: the callback is dropped unanswered
    bool answerLater = false;           // answer from another thread, after a while
    // Success holding an empty optional, that is, a feed with no newer release; an error in the
    // Result would be a feed that failed. A test that sets no offer therefore ends in "update
    // check: up to date".
    Result<std::optional<ReleaseOffer>> offer = std::optional<ReleaseOffer>{};
    Result<std::string> payload = std::string("payload");
    // A default-constructed Status is a success, so a run verifies and installs well unless the
    // test assigns fail(...).
    Status verified;
    Status installed;
    // An entry holding nullopt reads the same as a missing entry: not set. That lets a table of
    // cases assign its optional value straight in.
    std::map<std::string, std::optional<std::string>> env;

    std::vector<std::string> log;
    std::vector<DialogSpec> dialogs;
    std::vector<std::string> calls;
    // A copy of the configuration given to the last check; empty as long as no check was made, so
    // tests assert it before they look inside.
    std::optional<UpdaterCfg> checkedWith;
    std::vector<std::chrono::milliseconds> slept;
    // The strip: each text shown, and "hide".
    std::vector<std::string> strip;
    // Gets an entry per text shown but none for "hide", so its indexes match those of `strip` only
    // up to the first "hide".
    std::vector<ProgressView> views;
    // Replaced by each show_progress with the callback of the newest view, and empty before the
    // first one: calling it then would throw std::bad_function_call.
    std::function<void()> cancel; // what the strip's Cancel button does
    // The time the flow reads through deps.now. It stands still unless a test moves it, so what
    // depends on elapsed time gives the same result on a slow machine.
    ProgressClock::time_point clock{};
    // Runs inside the fake download with its watch.
    std::function<void(const DownloadWatch&)> duringDownload;
    // Runs inside the fake verify, before its result is returned; empty means nothing extra
    // happens.
    std::function<void()> duringVerify;

    // The lambdas capture `this`, so a FlowRun has to stay where it was built: a copy would still
    // record into, and answer from, the first object. Each test case makes a fresh one on the
    // stack.
    FlowRun() {
        app.show_dialog = [this](const DialogSpec& spec, DialogAnswer answered) {
            dialogs.push_back(spec);
            // Returns without calling `answered`. The flow has to take a callback dropped this way
            // as "later" instead of waiting for it.
            if (!answer)
                return;
            if (answerLater) {
                // The callback and the answer are captured by value, so the detached thread reads
                // nothing of this FlowRun and does not depend on `spec` or on this call still
                // being active.
                std::thread([answered, yes = *answer] {
                    std::this_thread::sleep_for(20ms);
                    answered(yes);
                }).detach();
                return;
            }
            answered(*answer);
        };
        // Text and view are recorded on every call, repeated or not, so a test that compares
        // `strip` also proves how often the strip was redrawn.
        app.show_progress = [this](const ProgressView& view, std::function<void()> cancelled) {
            strip.push_back(view.text);
            views.push_back(view);
            cancel = std::move(cancelled);
        };
        app.hide_progress = [this] { strip.push_back("hide"); };
        // There is no event loop here: the work runs at once on the calling thread and is finished
        // when this returns. Work merely stored would never run.
        app.run_on_loop = [](std::function<void()> work) { work(); };
        deps.delay = 3s;
        // Records the wait and returns at once, so the 3 s delay costs the tests no time and can
        // still be checked.
        deps.sleep = [this](std::chrono::milliseconds d) { slept.push_back(d); };
        deps.env = [this](const char* name) -> std::optional<std::string> {
            auto found = env.find(name);
            // The two ways of being unset, no entry and an entry of nullopt, both come out as
            // nullopt; an empty string is passed on as a value.
            return found == env.end() ? std::nullopt : found->second;
        };
        deps.check = [this](const UpdaterCfg& cfg) {
            calls.push_back("check");
            checkedWith = cfg;
            return offer;
        };
        deps.download = [this](const ReleaseOffer&, const DownloadWatch& watch) {
            calls.push_back("download");
            // The hook runs before `payload` is copied out, so it may still change the result: the
            // cancel test turns it into a failure from inside the hook.
            if (duringDownload)
                duringDownload(watch);
            return payload;
        };
        deps.verify = [this](std::string_view, const ReleaseOffer&) {
            calls.push_back("verify");
            if (duringVerify)
                duringVerify();
            return verified;
        };
        deps.install = [this](const ReleaseOffer&, const std::string&) {
            calls.push_back("install");
            return installed;
        };
        // Just a record; unlike a real restart it returns, so the flow runs to its end and the
        // test can look at what was left behind.
        deps.restart = [this] { calls.push_back("restart"); };
        deps.log = [this](const std::string& line) { log.push_back(line); };
        deps.now = [this] { return clock; };
    }

    // Tests check the records right after this call, also when the answer comes 20 ms later from
    // another thread, so the flow must not return before it has dealt with that answer.
    void run() { run_update_check(desk, app, settings(), deps); }

    // Parsed once and shared by all runs as a const object; what a run changes, such as the feed
    // address, shows in `checkedWith` instead. It sets no timeout, so the 20 s seen in the tests
    // do not come from this text.
    static const Result<UpdaterCfg>& settings() {
        static const Result<UpdaterCfg> cfg = parse_updater_cfg(
            R"({"endpoints":["https://dl.varnholt.example/desktop/latest.json"],"pubkey":"k"})");
        return cfg;
    }
};

// An update from 1.1.2, with the download size left unset. Tests that need another running version
// or a size set those fields on the result.
ReleaseOffer offer_of(std::string version, std::optional<std::string> notes = std::nullopt) {
    ReleaseOffer offer;
    offer.currentVersion = "1.1.2";
    offer.version = std::move(version);
    offer.notes = std::move(notes);
    return offer;
}

const std::string kThaiFail = "ติดตั้งอัปเดตไม่สำเร็จ แอปจะลองใหม่ครั้งหน้าที่เปิด "
                              "หรือดาวน์โหลดแอปใหม่ได้ที่ varnholt.example";
const std::string kEnglishFail = "The update could not be installed. The app will try again next "
                                 "time it opens, or download the app again from varnholt.example.";

TEST(UpdateFlow, EachOutcomeLogsItsLinesAndShowsWhatItShould) {
    // The values 0, 1 and 2 are also the number of dialogs expected, since the enumerator is cast
    // to a count below. Keep the order when adding one.
    enum class Box { None, Prompt, PromptAndFailure };
    struct Case {
        const char* name;
        Result<std::optional<ReleaseOffer>> offer;
        std::optional<bool> answer;
        Result<std::string> payload;
        Status verified;
        Status installed;
        // The complete log, compared as a whole: an extra line fails the case as much as a missing
        // one.
        std::vector<std::string> log;
        Box shown;
        std::vector<std::string> calls;
    };
    const Status ok;
    const auto newer = std::optional<ReleaseOffer>(offer_of("1.2.0"));
    // The rows go one stage further each time: a stage that fails must keep the later ones out of
    // `calls`. A failed signature, for example, gives check, download, verify and no "install".
    const std::vector<Case> cases = {
        {"feed fails",
         fail("error sending request for url (x): timed out"),
         false,
         "p",
         ok,
         ok,
         {"update check: error sending request for url (x): timed out"},
         Box::None,
         {"check"}},
        {"up to date",
         std::optional<ReleaseOffer>{},
         false,
         "p",
         ok,
         ok,
         {"update check: up to date"},
         Box::None,
         {"check"}},
        {"declined",
         newer,
         false,
         "p",
         ok,
         ok,
         {"update check: 1.1.2 -> 1.2.0", "update check: later"},
         Box::Prompt,
         {"check"}},
        {"box gone without an answer",
         newer,
         std::nullopt,
         "p",
         ok,
         ok,
         {"update check: 1.1.2 -> 1.2.0", "update check: later"},
         Box::Prompt,
         {"check"}},
        {"download fails",
         newer,
         true,
         fail("`Download request failed with status: 404 Not Found`"),
         ok,
         ok,
         {"update check: 1.1.2 -> 1.2.0",
          "update check: install failed: `Download request failed with status: 404 Not Found`"},
         Box::PromptAndFailure,
         {"check", "download"}},
        {"signature fails",
         newer,
         true,
         "p",
         fail("The signature verification failed"),
         ok,
         {"update check: 1.1.2 -> 1.2.0",
          "update check: install failed: The signature verification failed"},
         Box::PromptAndFailure,
         {"check", "download", "verify"}},
        {"install fails",
         newer,
         true,
         "p",
         ok,
         fail("invalid updater binary format"),
         {"update check: 1.1.2 -> 1.2.0", "update check: install failed: invalid updater binary "
                                          "format"},
         Box::PromptAndFailure,
         {"check", "download", "verify", "install"}},
        {"installed",
         newer,
         true,
         "p",
         ok,
         ok,
         {"update check: 1.1.2 -> 1.2.0", "update check: installed, restarting"},
         Box::Prompt,
         {"check", "download", "verify", "install", "restart"}},
    };
    for (const auto& c : cases) {
        // Each case runs twice, with the answer given inside show_dialog and from another thread
        // afterwards; both must leave the same records. For the rows without a dialog the two runs
        // are alike.
        for (bool later : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (later ? " (answered later)" : ""));
            FlowRun run;
            run.offer = c.offer;
            run.answer = c.answer;
            run.answerLater = later;
            run.payload = c.payload;
            run.verified = c.verified;
            run.installed = c.installed;
            run.run();
            EXPECT_EQ(run.log, c.log);
            EXPECT_EQ(run.calls, c.calls);
            // Exactly one wait, of the whole configured delay, whatever the outcome; a failed feed
            // is not asked again after a second wait.
            EXPECT_EQ(run.slept, std::vector<std::chrono::milliseconds>{3s});
            // Has to stop the case when it fails: the lines below index dialogs[0] and dialogs[1].
            ASSERT_EQ(run.dialogs.size(), std::size_t(c.shown));
            if (c.shown != Box::None) {
                // The run leaves the language at its default, which gives the Thai texts.
                const DialogSpec& prompt = run.dialogs[0];
                EXPECT_EQ(prompt.kind, DialogKind::Information);
                EXPECT_EQ(prompt.title, "อัปเดตแอป Varnholt");
                EXPECT_EQ(prompt.yes, "ติดตั้งเลย");
                EXPECT_EQ(prompt.no, "ไว้ทีหลัง");
            }
            if (c.shown == Box::PromptAndFailure) {
                const DialogSpec& box = run.dialogs[1];
                EXPECT_EQ(box.kind, DialogKind::Warning);
                EXPECT_EQ(box.title, "อัปเดตแอป Varnholt");
                EXPECT_EQ(box.text, kThaiFail);
                EXPECT_TRUE(box.yes.empty() && box.no.empty()); // the one default button
            }
            // The feed is asked with the 20 s limit.
            ASSERT_TRUE(run.checkedWith);
            EXPECT_EQ(run.checkedWith->timeout, std::chrono::milliseconds(20s));
        }
    }
}

TEST(UpdateFlow, FeedAddressFromTheEnvironment) {
    const std::string insecure =
        "update check: The configured updater endpoint must use a secure protocol like `https`.";
    // Either `line` is set and the address is refused before any request, or `asked` names the
    // address that must reach the check.
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> line; // the only line, when the check is not made
        std::string asked;               // otherwise the one address asked
    };
    // An address is parsed as a URL, not filled in as a template: the braces of {{target}} come
    // out percent-encoded ({ as %7B, } as %7D), and the leading space is dropped. An empty value
    // counts as set, and is refused as a relative URL; it does not fall back to the configured
    // address.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "https://dl.varnholt.example/desktop/latest.json"},
        {"", "update check: relative URL without a base", ""},
        {"not an address", "update check: relative URL without a base", ""},
        {"http://dl.varnholt.example/latest.json", insecure, ""},
        {"ftp://dl.varnholt.example/latest.json", insecure, ""},
        {"https://feed.example/{{target}}.json", std::nullopt,
         "https://feed.example/%7B%7Btarget%7D%7D.json"},
        {" https://feed.example/x", std::nullopt, "https://feed.example/x"},
        // Not valid Unicode: as if it were not set.
        {std::string("https://feed.example/\xff"), std::nullopt,
         "https://dl.varnholt.example/desktop/latest.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        FlowRun run;
        // For the first case this stores nullopt under the name, which the fake env reports as not
        // set.
        run.env["VARNHOLT_UPDATE_FEED"] = c.value;
        run.run();
        if (c.line) {
            EXPECT_EQ(run.log, std::vector<std::string>{*c.line});
            // Not even "check" is called: a refused address ends the run instead of falling back
            // to the configured endpoint.
            EXPECT_TRUE(run.calls.empty());
        } else {
            // The default offer is empty, so an accepted address ends here, with no dialog to
            // answer.
            EXPECT_EQ(run.log, std::vector<std::string>{"update check: up to date"});
            ASSERT_TRUE(run.checkedWith);
            // The address from the environment replaces the configured list; it is not added to
            // it.
            ASSERT_EQ(run.checkedWith->endpoints.size(), 1u);
            EXPECT_EQ(run.checkedWith->endpoints[0].href, c.asked);
        }
    }
}

TEST(UpdateFlow, LanguageIsEnglishOnlyForExactlyEn) {
    for (const char* lang : {"en", "th", "EN", "", "en-US", "fr"}) {
        SCOPED_TRACE(lang);
        // Compared byte for byte: "EN" and "en-US" get Thai, as do an empty or unknown language.
        const bool english = std::string(lang) == "en";
        FlowRun run;
        run.desk.win.lang = lang;
        run.offer = std::optional<ReleaseOffer>(offer_of("1.2.0", "Faster loading"));
        run.answer = true;
        // Accepting and then failing the signature brings up both boxes, the prompt and the
        // failure, so one run covers all texts of a language.
        run.verified = fail("bad");
        run.run();
        ASSERT_EQ(run.dialogs.size(), 2u);
        const DialogSpec& prompt = run.dialogs[0];
        EXPECT_EQ(prompt.title, english ? "Varnholt app update" : "อัปเดตแอป Varnholt");
        EXPECT_EQ(prompt.yes, english ? "Install now" : "ติดตั้งเลย");
        EXPECT_EQ(prompt.no, english ? "Later" : "ไว้ทีหลัง");
        EXPECT_EQ(prompt.text,
                  english ? "A new version of the app, 1.2.0, is ready (this computer has 1.1.2).\n"
                            "Install it now? The app will close and open again. Your characters "
                            "and game data are on the server and stay safe.\n\nWhat's new:\n"
                            "Faster loading"
                          : "แอปเวอร์ชันใหม่ 1.2.0 พร้อมแล้ว (เครื่องนี้ใช้ 1.1.2)\n"
                            "ติดตั้งตอนนี้ไหม? แอปจะปิดแล้วเปิดใหม่เอง "
                            "ตัวละครและข้อมูลเกมอยู่บนเซิร์ฟเวอร์ ไม่หายไป\n\nมีอะไรใหม่:\n"
                            "Faster loading");
        EXPECT_EQ(run.dialogs[1].title, prompt.title);
        EXPECT_EQ(run.dialogs[1].text, english ? kEnglishFail : kThaiFail);
    }
}

TEST(UpdateFlow, ThePromptsHeadingNamesTheVersionAndTheSizeWhenKnown) {
    struct Case {
        const char* lang;
        // In bytes; nullopt when the offer tells no size, and then the heading ends after "ready".
        std::optional<std::uint64_t> size;
        const char* heading;
    };
    // Megabytes are decimal: 10,849,999 / 1,000,000 = 10.849999, shown as 10.8, whereas units of
    // 1,048,576 would give 10.3. 40 bytes would round to 0.0 and are raised to 0.1.
    const Case cases[] = {
        {"en", 10849999, "Version 1.2.0 is ready: a 10.8 MB download"},
        {"en", std::nullopt, "Version 1.2.0 is ready"},
        {"en", 40, "Version 1.2.0 is ready: a 0.1 MB download"}, // never "0.0"
        {"th", 10849999, "เวอร์ชัน 1.2.0 พร้อมแล้ว ดาวน์โหลด 10.8 MB"},
        {"", std::nullopt, "เวอร์ชัน 1.2.0 พร้อมแล้ว"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        FlowRun run;
        run.desk.win.lang = c.lang;
        ReleaseOffer offer = offer_of("1.2.0", "Faster loading");
        offer.size = c.size;
        run.offer = std::optional<ReleaseOffer>(offer);
        // Declining is enough: the heading belongs to the prompt, which is then the one dialog of
        // the run.
        run.answer = false;
        run.run();
        ASSERT_EQ(run.dialogs.size(), 1u);
        EXPECT_EQ(run.dialogs[0].heading, c.heading);
    }
}

TEST(UpdateFlow, ThePromptShowsAtMost400CharactersOfTrimmedNotes) {
    const std::string ask = "A new version of the app, 1.2.0, is ready (this computer has 1.1.2).\n"
                            "Install it now? The app will close and open again. Your characters "
                            "and game data are on the server and stay safe.";
    // Comes with the notes or not at all: notes that are blank after trimming must not leave an
    // empty "What's new" behind.
    const std::string header = "\n\nWhat's new:\n";
    // 1,000 characters: 399 ASCII, then "ก" (3 bytes) as the 400th, "😀" (4 bytes) as the 401st.
    std::string thousand = std::string(399, 'a') + "ก" + "😀" + std::string(599, 'b');
    struct Case {
        const char* name;
        std::optional<std::string> notes;
        std::string shown; // empty: no notes section
    };
    // The limit counts characters, not bytes. The 1,000-character notes are cut to 399 + 3 = 402
    // bytes; a cut at 400 bytes would split the "ก" after its first byte. The 400-character row is
    // 398 + 4 + 3 = 405 bytes long and must pass whole. Trimming covers Unicode spaces such as
    // U+3000 at both ends but leaves blank lines inside alone.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, ""},
        {"empty", "", ""},
        {"blank with Unicode spaces", " \t\n\u00a0\u3000\u2028 ", ""},
        {"trimmed both ends", "\u3000\n Fixes.\n\n \u00a0", "Fixes."},
        {"inner lines kept", "One\n\nTwo", "One\n\nTwo"},
        {"1,000 characters", thousand, std::string(399, 'a') + "ก"},
        {"400 exactly", std::string(398, 'x') + "😀ก", std::string(398, 'x') + "😀ก"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto offer = offer_of("1.2.0", c.notes);
        // Composes the text directly, without a run, so the whole prompt can be compared.
        EXPECT_EQ(compose_update_prompt(offer, "en"),
                  c.shown.empty() ? ask : ask + header + c.shown);
    }
}

TEST(UpdateFlow, TakesTheLanguageUnderItsLockAndNothingElse) {
    FlowRun run;
    run.offer = std::optional<ReleaseOffer>(offer_of("1.2.0"));
    // Starts as true so that the test also fails when the dialog is never shown.
    bool heldWhileAsking = true;
    run.app.show_dialog = [&](const DialogSpec&, DialogAnswer answered) {
        // Getting the lock shows that the flow let go of it before asking. A lock held while the
        // box is open would block whoever needs the window state for as long as the player thinks.
        // It is released again before the answer, as the flow goes on from there.
        heldWhileAsking = !run.desk.winLock.try_lock();
        if (!heldWhileAsking)
            run.desk.winLock.unlock();
        answered(false);
    };
    run.run();
    EXPECT_FALSE(heldWhileAsking);
}

// The app remembers the version it installs; coming back still older than
// that version (a release whose executable is of another version), it does
// not offer the same release again, so nobody installs it round after round.
TEST(UpdateFlow, AReleaseThatBroughtBackAnOlderVersionIsNotOfferedAgain) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // nullopt leaves the file out altogether, which is not the same input as a file that
        // cannot be parsed.
        std::optional<std::string> memo; // "update.json" before, as its text
        std::string running;
        std::string offered;
        Status installed;
        std::vector<std::string> log;
        std::vector<std::string> calls;
        std::optional<std::string> remembered; // read back afterwards
    };
    const Status ok;
    // This line takes the place of the usual "1.1.2 -> 1.2.0" line, and no dialog follows.
    const std::string refused = "update check: installing 1.2.0 left 1.1.2 running: 1.2.0 is not "
                                "offered again";
    // Memo, running and offered version decide together. Memo 1.2.0, running 1.1.2, offered 1.2.0:
    // that installation did not take, so the offer is dropped. With 1.3.0 offered, or with 1.2.0
    // running, the offer stands. A failed installation must put the earlier memo back, or the
    // release would be refused at the next start although it was never installed.
    const std::vector<Case> cases = {
        {"the first installation is remembered before the installer runs",
         std::nullopt,
         "1.1.2",
         "1.2.0",
         ok,
         {"update check: 1.1.2 -> 1.2.0", "update check: installed, restarting"},
         {"check", "download", "verify", "install with 1.2.0", "restart"},
         "1.2.0"},
        {"back still older than the version installed: not offered again",
         R"({"installed":"1.2.0"})",
         "1.1.2",
         "1.2.0",
         ok,
         {refused},
         {"check"},
         "1.2.0"},
        {"a newer release than that one is offered",
         R"({"installed":"1.2.0"})",
         "1.1.2",
         "1.3.0",
         ok,
         {"update check: 1.1.2 -> 1.3.0", "update check: installed, restarting"},
         {"check", "download", "verify", "install with 1.3.0", "restart"},
         "1.3.0"},
        {"an installation that took: the next release is offered",
         R"({"installed":"1.2.0"})",
         "1.2.0",
         "1.3.0",
         ok,
         {"update check: 1.2.0 -> 1.3.0", "update check: installed, restarting"},
         {"check", "download", "verify", "install with 1.3.0", "restart"},
         "1.3.0"},
        {"a failed installation leaves the memo as it was",
         R"({"installed":"1.0.0"})",
         "1.1.2",
         "1.2.0",
         fail("cannot replace x"),
         {"update check: 1.1.2 -> 1.2.0", "update check: install failed: cannot replace x"},
         {"check", "download", "verify", "install with 1.2.0"},
         "1.0.0"},
        {"a failed first installation remembers nothing",
         std::nullopt,
         "1.1.2",
         "1.2.0",
         fail("cannot replace x"),
         {"update check: 1.1.2 -> 1.2.0", "update check: install failed: cannot replace x"},
         {"check", "download", "verify", "install with 1.2.0"},
         std::nullopt},
        {"a memo that cannot be read counts as none",
         "{not json",
         "1.1.2",
         "1.2.0",
         ok,
         {"update check: 1.1.2 -> 1.2.0", "update check: installed, restarting"},
         {"check", "download", "verify", "install with 1.2.0", "restart"},
         "1.2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The process id keeps test programs running side by side out of each other's folder; the
        // cases of this loop share it one after another, so it is emptied before each.
        const fs::path folder =
            fs::temp_directory_path() / ("vh-memo-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.memo)
            std::ofstream(folder / "update.json") << *c.memo;
        FlowRun run;
        // Points the flow at the scratch folder, where the memo of the case lies.
        run.app.config_dir = [folder]() -> Result<fs::path> { return folder; };
        ReleaseOffer offer = offer_of(c.offered);
        offer.currentVersion = c.running;
        run.offer = std::optional<ReleaseOffer>(offer);
        run.answer = true;
        run.installed = c.installed;
        // Reads the memo at the moment of installing, which proves it is written before the
        // installer runs. In the failing case with memo 1.0.0 this records "install with 1.2.0",
        // while 1.0.0 is read back afterwards: written first, then restored.
        run.deps.install = [&](const ReleaseOffer&, const std::string&) {
            run.calls.push_back("install with " + read_installed_version(folder).value_or("-"));
            return c.installed;
        };
        run.run();
        EXPECT_EQ(run.log, c.log);
        EXPECT_EQ(run.calls, c.calls);
        // A log of one line is the refused offer, with no dialog; otherwise there is the prompt,
        // plus the failure box when the installation failed.
        EXPECT_EQ(run.dialogs.size(), c.log.size() == 1 ? 0u : c.installed ? 1u : 2u);
        EXPECT_EQ(read_installed_version(folder), c.remembered);
        // The restarted app learns once which version it replaced.
        const bool restarted = std::ranges::find(c.calls, "restart") != c.calls.end();
        EXPECT_EQ(take_replaced_version(folder),
                  restarted ? std::optional<std::string>(c.running) : std::nullopt);
        // Taking the replaced version uses it up, so a second call finds nothing, but it must not
        // disturb the installed version, which is read once more below.
        EXPECT_EQ(take_replaced_version(folder), std::nullopt);
        EXPECT_EQ(read_installed_version(folder), c.remembered);
        fs::remove_all(folder);
    }
}

const std::string kDownloading = "Downloading version 1.2.0 of the app: ";
const std::string kChecking = "Checking the signature of version 1.2.0";
const std::string kInstalling = "Installing version 1.2.0. The app will close and open again.";

// The fake download reports as a transfer does, the clock moving with it.
void report(FlowRun& run, const DownloadWatch& watch, int ms, std::uint64_t received,
            std::optional<std::uint64_t> total, bool goOn = true) {
    // The clock moves before the report is made, since the flow reads it while handling the report
    // to decide whether to redraw.
    run.clock = ProgressClock::time_point(std::chrono::milliseconds(ms));
    // The return value tells the transfer whether to go on; it turns false once the player has
    // cancelled.
    EXPECT_EQ(watch.progress(received, total), goOn) << ms << " ms";
}

TEST(UpdateFlow, TheStripShowsEachStageAndGoesAwayWhenItEnds) {
    struct Case {
        const char* name;
        Result<std::string> payload;
        Status verified;
        Status installed;
        std::vector<std::string> strip;
    };
    const Status ok;
    // The first text is shown before any report arrives, so it has no total and no share. The
    // second comes from the report at 120 ms: 5,000,000 of 10,000,000 bytes, in decimal megabytes.
    const std::vector<std::string> downloaded = {kDownloading + "0.0 MB",
                                                 kDownloading + "50% (5.0 of 10.0 MB)"};
    // Puts the stages of a case after the two download texts that all cases share.
    const auto then = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = downloaded;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    const std::vector<Case> cases = {
        {"installed", "p", ok, ok, then({kChecking, kInstalling, "hide"})},
        {"download fails",
         fail("error sending request for url (x): no data received for 60 seconds"), ok, ok,
         then({"hide"})},
        {"signature fails", "p", fail("bad signature"), ok, then({kChecking, "hide"})},
        {"install fails", "p", ok, fail("cannot replace"), then({kChecking, kInstalling, "hide"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRun run;
        run.desk.win.lang = "en";
        run.offer = std::optional<ReleaseOffer>(offer_of("1.2.0"));
        run.answer = true;
        run.payload = c.payload;
        run.verified = c.verified;
        run.installed = c.installed;
        run.duringDownload = [&run](const DownloadWatch& watch) {
            report(run, watch, 0, 0, 10'000'000);          // too soon after the first
            report(run, watch, 40, 1'000'000, 10'000'000); // too soon
            report(run, watch, 120, 5'000'000, 10'000'000);
            // 30 ms after the last redraw, so it is left out even though it completes the
            // download: no "100%" text is expected.
            report(run, watch, 150, 10'000'000,
                   10'000'000); // too soon; the next stage follows
            EXPECT_EQ(watch.stallLimit, download_stall_limit());
        };
        run.run();
        // Compared whole, so "hide" has to come exactly once and last, whether the update succeeds
        // or fails.
        EXPECT_EQ(run.strip, c.strip);
        // The pulsing bar until the length is known; then the share received.
        ASSERT_GE(run.views.size(), 2u);
        EXPECT_FALSE(run.views[0].fraction);
        EXPECT_EQ(run.views[1].fraction, 0.5);
        EXPECT_EQ(run.views[0].cancel, "Cancel");
        // Four views exist when the installing stage was reached. From there the button has no
        // label: the executable is being replaced and the update can no longer be cancelled.
        if (run.views.size() == 4) {
            EXPECT_EQ(run.views[2].cancel, "Cancel");
            EXPECT_EQ(run.views[3].cancel, "");
        }
        // The failure box comes after the strip is gone.
        EXPECT_EQ(run.dialogs.size(), c.installed && c.verified && c.payload ? 1u : 2u);
    }
}

TEST(UpdateFlow, CancelStopsTheUpdateAtOnceAndWritesNothing) {
    // Three moments that need separate checks: a transfer still running, a finished payload not
    // yet verified, and a signature check already under way.
    enum class When { MidDownload, DownloadJustDone, DuringVerify };
    for (When when : {When::MidDownload, When::DownloadJustDone, When::DuringVerify}) {
        SCOPED_TRACE(int(when));
        FlowRun run;
        run.offer = std::optional<ReleaseOffer>(offer_of("1.2.0"));
        run.answer = true;
        std::size_t shownAtClick = 0;
        // Notes how many strip entries exist before cancelling, so that what is shown from the
        // click on can be told apart from what came earlier.
        const auto click = [&] { // the player's click, as the shell delivers it
            shownAtClick = run.strip.size();
            run.cancel();
        };
        run.duringDownload = [&](const DownloadWatch& watch) {
            report(run, watch, 200, 1'000'000, 10'000'000);
            if (when == When::MidDownload) {
                click();
                // The transfer is told to stop at its next report; a stopped
                // transfer fails.
                report(run, watch, 400, 2'000'000, 10'000'000, false);
                // The payload fails as a stopped transfer would. The log must still say
                // "cancelled" and no failure box may appear, so the flow has to ask whether it was
                // cancelled before it treats the error as a failure.
                run.payload = fail("error sending request for url (x): cancelled");
            } else if (when == When::DownloadJustDone) {
                // The last report still gets true, as the click comes after it. The download then
                // succeeds, and the flow must notice the click before it starts to verify.
                report(run, watch, 400, 10'000'000, 10'000'000);
                click();
            }
        };
        // Here verify itself succeeds after the click, so a good signature alone must not lead to
        // the installation.
        run.duringVerify = [&] {
            if (when == When::DuringVerify)
                click();
        };
        run.run();
        EXPECT_EQ(run.log, (std::vector<std::string>{"update check: 1.1.2 -> 1.2.0",
                                                     "update check: cancelled"}));
        std::vector<std::string> calls = {"check", "download"};
        if (when == When::DuringVerify)
            calls.push_back("verify");
        EXPECT_EQ(run.calls, calls);       // never "install": nothing is written
        EXPECT_EQ(run.dialogs.size(), 1u); // the prompt, no failure box
        // After the click nothing more is shown; the strip goes.
        ASSERT_GT(shownAtClick, 0u);
        // From the click to the end the strip may gain one entry, "hide": neither the checking nor
        // the installing text may follow.
        EXPECT_EQ(std::vector<std::string>(run.strip.begin() + long(shownAtClick), run.strip.end()),
                  std::vector<std::string>{"hide"});
    }
}

TEST(UpdateFlow, BeforeTheRestartTheWindowStateIsSavedAsACloseSavesIt) {
    for (bool installs : {true, false}) {
        SCOPED_TRACE(installs ? "installed" : "install failed");
        FlowRun run;
        testing::ScratchDir dir;
        run.desk.stateFile = dir.path / "cfg" / "window.json";
        run.desk.win.lang = "en";
        run.desk.win.startFull = false;
        // The rectangle of the window when not full screen. It has to be what is saved although
        // the fake window is full screen, so that leaving full screen later has a size to return
        // to.
        run.desk.normalRect = Rect{120, 80, 1000, 700};
        testing::FakeShell shell(&run.desk);
        shell.full = true;
        // Lets the flow find the fake window, whose full-screen state must end up in the file;
        // startFull is false so that the two values cannot be mixed up unnoticed.
        run.app.find_window = shell.app.find_window;
        std::vector<std::string> order;
        // Still runs the work at once, but notes it, so the order of saving and restarting can be
        // compared.
        run.app.run_on_loop = [&](std::function<void()> work) {
            order.push_back("loop");
            work();
        };
        run.offer = std::optional<ReleaseOffer>(offer_of("1.2.0"));
        run.answer = true;
        if (!installs)
            run.installed = fail("cannot replace");
        std::optional<std::string> atRestart;
        run.deps.restart = [&] {
            order.push_back("restart");
            // Reads the file at the moment of the restart: a state saved any later would be lost
            // with the process that ends.
            atRestart = testing::read_text(run.desk.stateFile);
        };
        run.run();
        if (!installs) {
            // The app stays open after a failed installation, so nothing is queued on the loop and
            // no state file is written.
            EXPECT_TRUE(order.empty());
            EXPECT_FALSE(testing::read_text(run.desk.stateFile));
            continue;
        }
        // One piece of work on the loop, then the restart: the state is saved through the loop,
        // and the restart waits for it.
        EXPECT_EQ(order, (std::vector<std::string>{"loop", "restart"}));
        EXPECT_EQ(atRestart,
                  R"({"x":120.0,"y":80.0,"width":1000.0,"height":700.0,)"
                  R"("maximized":false,"fullscreen":true,"startFull":false,"lang":"en"})");
    }
}

} // namespace
} // namespace vh
