/*
 * Checks the menu bar at three levels: the text found for a key and language, the model of nodes
 * built from language, check states and version, and the rebuild that puts that model on a fake
 * window. The text table supplies expected texts to the model tests, and the model supplies the
 * expected bar to the rebuild tests. The rebuild tests prepare a Desk and a fake shell, call
 * rebuild_menu, then read the installed bar and the shell's log of calls. Menu events are sent
 * after a first rebuild, because their check marks are read from the installed bar.
 */
#include "../fake_window.hpp"
#include "window/menu.hpp"

#include <gtest/gtest.h>

namespace {

using Kind = vh::MenuNode::Kind;
using vh::testing::FakeShell;
using vh::testing::HeldLocks;
using vh::testing::read_text;
using vh::testing::ScratchDir;

struct Row {
    const char* key;
    const char* thai;
    const char* english;
};

// Other tests pick rows by position, so a new row belongs at the end. The Help menu shows kRows[6]
// (keys) before kRows[5] (browser), so table order is not menu order. The about row has no
// version; the model adds it.
const Row kRows[] = {
    {"view", "มุมมอง", "View"},
    {"full", "เต็มจอ", "Full screen"},
    {"startFull", "เปิดแบบเต็มจอทุกครั้ง", "Always start in full screen"},
    {"reload", "โหลดเกมใหม่", "Reload game"},
    {"help", "ช่วยเหลือ", "Help"},
    {"browser", "เปิดเกมในเบราว์เซอร์", "Open the game in your browser"},
    {"keys", "ปุ่มลัด: F11 หรือ Alt+Enter เต็มจอ, Esc ออกจากเต็มจอ, F5 โหลดใหม่",
     "Keys: F11 or Alt+Enter full screen, Esc leaves full screen, F5 reload"},
    {"about", "เกี่ยวกับ Varnholt", "About Varnholt"},
};

// The language is matched whole and by case. "EN", "en-US", the prefix "e" and "en " with a
// trailing blank get the Thai text, just as an empty or unknown language does, so Thai is the
// fallback.
TEST(MenuText, EnglishOnlyForExactlyEn) {
    for (const Row& row : kRows) {
        EXPECT_EQ(vh::menu_text(row.key, "en"), row.english) << row.key;
        for (const char* lang : {"th", "", "EN", "en-US", "fr", "e", "en "})
            EXPECT_EQ(vh::menu_text(row.key, lang), row.thai) << row.key << " / " << lang;
    }
}

// Every text of a bar, depth first.
std::vector<std::string> texts(const vh::MenuBar& bar) {
    std::vector<std::string> found;
    // Goes one level below the menus, which is enough because the structure test demands that
    // items have no children. Separators are skipped, so positions in the result do not match
    // positions in children.
    for (auto& menu : bar.menus) {
        found.push_back(menu.text);
        for (auto& item : menu.children)
            if (item.kind != Kind::Separator)
                found.push_back(item.text);
    }
    return found;
}

TEST(MenuModel, StructureInEnglish) {
    // startFull is true and full is false, so the two check marks differ and swapped arguments
    // would fail the rows below.
    vh::MenuBar bar = vh::build_menu_model("en", true, false, "1.1.2");
    ASSERT_EQ(bar.menus.size(), 2u);
    const vh::MenuNode& view = bar.menus[0];
    const vh::MenuNode& help = bar.menus[1];
    EXPECT_EQ(view.kind, Kind::Menu);
    EXPECT_EQ(view.id, "");
    EXPECT_EQ(view.text, "View");
    EXPECT_EQ(help.kind, Kind::Menu);
    EXPECT_EQ(help.id, "");
    EXPECT_EQ(help.text, "Help");

    struct Expected {
        Kind kind;
        const char* id;
        const char* text;
        bool enabled;
        bool checked;
        const char* accelerator;
    };
    auto check = [](const vh::MenuNode& menu, const std::vector<Expected>& items) {
        // ASSERT_EQ leaves just this lambda: a wrong count in View skips its loop, which could
        // otherwise index past the end, and Help is still checked.
        ASSERT_EQ(menu.children.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const vh::MenuNode& node = menu.children[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(node.kind, items[i].kind);
            EXPECT_EQ(node.id, items[i].id);
            EXPECT_EQ(node.text, items[i].text);
            // The enabled flag of a separator is not compared, so the true in its expected rows
            // carries no demand.
            if (node.kind != Kind::Separator) {
                EXPECT_EQ(node.enabled, items[i].enabled);
            }
            EXPECT_EQ(node.checked, items[i].checked);
            EXPECT_EQ(node.accelerator, items[i].accelerator);
            EXPECT_TRUE(node.children.empty());
        }
    };
    check(view, {
                    {Kind::Check, "full", "Full screen", true, false, "F11"},
                    {Kind::Check, "startFull", "Always start in full screen", true, true, ""},
                    {Kind::Separator, "", "", true, false, ""},
                    {Kind::Item, "reload", "Reload game", true, false, "F5"},
                });
    // The keys and about lines are there to be read: they have ids but are disabled, unlike the
    // browser item.
    check(help, {
                    {Kind::Item, "keys", kRows[6].english, false, false, ""},
                    {Kind::Item, "browser", "Open the game in your browser", true, false, ""},
                    {Kind::Separator, "", "", true, false, ""},
                    {Kind::Item, "about", "About Varnholt 1.1.2", false, false, ""},
                });
}

TEST(MenuModel, LanguageOfEveryText) {
    // Depth first means View with its three items, then Help with keys, browser and about, hence
    // row 6 before row 5. The about text is spelled out because the table lacks the version.
    const std::vector<std::string> english = {
        kRows[0].english, kRows[1].english, kRows[2].english, kRows[3].english,
        kRows[4].english, kRows[6].english, kRows[5].english, "About Varnholt 1.1.2"};
    const std::vector<std::string> thai = {kRows[0].thai, kRows[1].thai,          kRows[2].thai,
                                           kRows[3].thai, kRows[4].thai,          kRows[6].thai,
                                           kRows[5].thai, "เกี่ยวกับ Varnholt 1.1.2"};
    EXPECT_EQ(texts(vh::build_menu_model("en", false, false, "1.1.2")), english);
    for (const char* lang : {"th", "", "fr", "EN"})
        EXPECT_EQ(texts(vh::build_menu_model(lang, false, false, "1.1.2")), thai) << lang;
}

TEST(MenuModel, CheckMarksFollowTheirStates) {
    // The four combinations tie each mark to its own state: with startFull false and full true,
    // the first item must be checked and the second not. The version goes into the text as given,
    // suffix included.
    for (bool startFull : {false, true})
        for (bool full : {false, true}) {
            vh::MenuBar bar = vh::build_menu_model("th", startFull, full, "2.0.0-rc.1");
            EXPECT_EQ(bar.menus[0].children[0].checked, full);
            EXPECT_EQ(bar.menus[0].children[1].checked, startFull);
            EXPECT_EQ(bar.menus[1].children[3].text, "เกี่ยวกับ Varnholt 2.0.0-rc.1");
        }
}

// desk stands before shell because members are built in that order and destroyed in reverse, so
// the Desk outlives the shell that was given its address.
struct RebuildFixture : ::testing::Test {
    ScratchDir dir;
    vh::Desk desk;
    FakeShell shell{&desk};
    RebuildFixture() {
        desk.stateFile = dir.path / "window.json";
        desk.cfg.start = "https://varnholt.example/play";
        desk.win.lang = "en";
        desk.win.startFull = true;
    }
    void set_shown(bool shown) {
        // The guard ends with this function, so the test does not hold the lock during the rebuild
        // that follows.
        std::lock_guard guard(desk.menuShownLock);
        desk.menuShown = shown;
    }
};

TEST_F(RebuildFixture, InstallsTheModelOfTheCurrentStateHidden) {
    shell.full = true;
    vh::rebuild_menu(desk, shell.window);
    ASSERT_TRUE(shell.installed);
    // texts() drops the check marks, hence the separate checks below. The version written here and
    // kAppVersion, used further down, must agree, so a new kAppVersion needs a new literal here.
    EXPECT_EQ(texts(*shell.installed), texts(vh::build_menu_model("en", true, true, "1.1.2")));
    EXPECT_TRUE(shell.installed->menus[0].children[0].checked);
    EXPECT_TRUE(shell.installed->menus[0].children[1].checked);
    EXPECT_EQ(shell.installed->menus[1].children[3].text,
              std::string("About Varnholt ") + vh::kAppVersion);
    EXPECT_FALSE(shell.menuAttached); // installed, then hidden at once
    // The full-screen question comes before the build because its answer sets a check mark, and
    // attach_menu comes after the install because it shows or hides the installed bar.
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{"is_full_screen", "build_menu", "install_menu",
                                                     "attach_menu"}));
    EXPECT_EQ(shell.args("attach_menu"), std::vector<std::string>{"false"});
    // No lock is held while the window is asked or the menu built.
    for (auto& call : shell.log())
        EXPECT_FALSE(call.held.any()) << call.op;
    // A rebuild reads the state but does not save it.
    EXPECT_EQ(read_text(desk.stateFile), std::nullopt);
}

TEST_F(RebuildFixture, KeepsAShownBarShown) {
    set_shown(true);
    vh::rebuild_menu(desk, shell.window);
    EXPECT_TRUE(shell.menuAttached);
    EXPECT_EQ(shell.args("attach_menu"), std::vector<std::string>{"true"});
    set_shown(false);
    vh::rebuild_menu(desk, shell.window);
    EXPECT_FALSE(shell.menuAttached);
}

TEST_F(RebuildFixture, FailedFullScreenQuestionLeavesFullUnchecked) {
    shell.full = true;
    // The window is full screen but the question is refused, so the rebuild goes on with full
    // taken as false instead of stopping.
    shell.fail("is_full_screen");
    vh::rebuild_menu(desk, shell.window);
    ASSERT_TRUE(shell.installed);
    EXPECT_FALSE(shell.installed->menus[0].children[0].checked);
}

TEST_F(RebuildFixture, RefusedBuildKeepsTheOldBar) {
    vh::rebuild_menu(desk, shell.window);
    auto before = shell.installed;
    // With the language changed, a bar that was replaced after all would have Thai texts and
    // differ from the old one. A refused build must end the work there: neither install_menu nor
    // attach_menu may follow.
    desk.win.lang = "th";
    shell.fail("build_menu");
    shell.clear_log();
    vh::rebuild_menu(desk, shell.window);
    EXPECT_EQ(texts(*shell.installed), texts(*before));
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{"is_full_screen", "build_menu"}));
}

TEST_F(RebuildFixture, RefusedInstallStillHidesOrShows) {
    // Unlike a refused build, a refused install does not end the rebuild. The log is not cleared
    // between the two rebuilds, so the last list holds both calls, and a refused attach_menu is
    // logged like any other.
    shell.fail("install_menu");
    vh::rebuild_menu(desk, shell.window);
    EXPECT_FALSE(shell.installed);
    EXPECT_EQ(shell.args("attach_menu"), std::vector<std::string>{"false"});
    shell.fail("attach_menu"); // dropped too
    set_shown(true);
    vh::rebuild_menu(desk, shell.window);
    EXPECT_EQ(shell.args("attach_menu"), (std::vector<std::string>{"false", "true"}));
}

TEST_F(RebuildFixture, LanguageChangeRebuildsWholeBarInTheNewLanguage) {
    vh::rebuild_menu(desk, shell.window);
    EXPECT_EQ(shell.installed->menus[0].text, "View");
    desk.win.lang = "th";
    vh::rebuild_menu(desk, shell.window);
    EXPECT_EQ(shell.installed->menus[0].text, "มุมมอง");
    // One install for each rebuild: the bar is replaced as a whole, not edited in place.
    EXPECT_EQ(shell.count("install_menu"), 2);
    EXPECT_FALSE(shell.menuAttached);
}

TEST_F(RebuildFixture, MenuEventsDispatchByExactId) {
    vh::rebuild_menu(desk, shell.window);
    shell.clear_log();

    // The click flips full from false to true and must reach three places: the window, the check
    // mark of the installed bar and the state file.
    vh::handle_menu_event(desk, shell.app, shell.window, "full");
    EXPECT_TRUE(shell.full);
    EXPECT_TRUE(shell.installed->menus[0].children[0].checked);
    EXPECT_NE(read_text(desk.stateFile)->find("\"fullscreen\":true"), std::string::npos);

    // The fixture set startFull to true, so this click turns it off.
    vh::handle_menu_event(desk, shell.app, shell.window, "startFull");
    EXPECT_FALSE(desk.win.startFull);
    EXPECT_FALSE(shell.installed->menus[0].children[1].checked);

    vh::handle_menu_event(desk, shell.app, shell.window, "reload");
    EXPECT_EQ(shell.url, "http://app.localhost/index.html");

    vh::handle_menu_event(desk, shell.app, shell.window, "browser");
    EXPECT_EQ(shell.opened, std::vector<std::string>{"https://varnholt.example/play"});

    shell.clear_log();
    // The empty id is the one menus and separators carry, view and help are text keys rather than
    // ids, and keys and about are in the bar but have no action. The log was just cleared and must
    // stay empty, so an unmatched id may not even put a question to the window.
    for (const char* id : {"", "Full", "full ", " reload", "RELOAD", "startfull", "view", "help",
                           "keys", "about", "quit"})
        vh::handle_menu_event(desk, shell.app, shell.window, id);
    EXPECT_TRUE(shell.log().empty());
}

} // namespace
