// The main window's three hooks against the fake shell.
#include "../fake_window.hpp"
#include "../printable.hpp"
#include "policy/navigation.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

using vh::testing::printable;

vh::AppCfg test_config() {
    vh::AppCfg cfg;
    cfg.name = "Varnholt";
    cfg.start = "https://varnholt.example/play";
    cfg.hosts = {"varnholt.example", "www.varnholt.example", "proto.varnholt.example"};
    cfg.authInWindow = {"discord.com"};
    return cfg;
}

struct Hooks : testing::Test {
    vh::Desk desk;
    vh::testing::FakeShell shell{&desk};
    vh::WindowSpec spec;
    std::shared_ptr<vh::OpenGate> gate = vh::make_open_gate();
    int nowMs = 0;

    Hooks() {
        gate->clock = [this] {
            return vh::OpenGate::Clock::time_point{} + std::chrono::hours(1) +
                   std::chrono::milliseconds(nowMs);
        };
        vh::install_navigation_hooks(spec, test_config(), desk, shell.app, gate);
    }

    bool navigate(const std::string& address) { return spec.onNavigate(shell.window, address); }
    bool any_frame(const std::string& address) {
        return spec.onAnyFrameNavigate(shell.window, address);
    }
    void new_window(const std::string& address) { spec.onNewWindow(shell.window, address); }
    void page_load(const std::string& address) { spec.onPageLoad(shell.window, address); }
};

struct NavCase {
    const char* address;
    bool allowed;
    Strings opened; // addresses handed to the browser
};

void PrintTo(const NavCase& c, std::ostream* out) {
    *out << printable(c.address);
}

struct NavigationHook : Hooks, testing::WithParamInterface<NavCase> {};

TEST_P(NavigationHook, AllowsOrCancels) {
    const auto& c = GetParam();
    EXPECT_EQ(navigate(c.address), c.allowed);
    EXPECT_EQ(shell.args("open_url"), c.opened);
    // The navigation hook never touches the window itself.
    for (const auto& op : shell.ops())
        EXPECT_EQ(op, "open_url");
}

const NavCase kNavCases[] = {
    {"https://varnholt.example/play", true, {}},
    {"https://discord.com/oauth2/authorize", true, {}},
    {"http://app.localhost/index.html", true, {}},
    {"app://localhost/index.html", true, {}},
    // External addresses go to the browser in their normalised form.
    {"https://www.example.org", false, {"https://www.example.org/"}},
    {"HTTP://Shop.Varnholt.Example:80/a/../b?q=1#f",
     false,
     {"http://shop.varnholt.example/b?q=1#f"}},
    {"http://varnholt.example/play", false, {"http://varnholt.example/play"}},
    {"https://xn--bcher-kva.example/x", false, {"https://xn--bcher-kva.example/x"}},
    {"https://bücher.example/x", false, {"https://xn--bcher-kva.example/x"}},
    {"mailto:support@varnholt.example", false, {}},
    {"file:///etc/passwd", false, {}},
    {"data:text/html,hi", false, {}},
    {"about:blank", false, {}},
    {"not an address", false, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, NavigationHook, testing::ValuesIn(kNavCases));

struct NewWindowCase {
    const char* address;
    Strings ops;     // operations on the fake shell, in order
    Strings opened;  // addresses handed to the browser
    std::string url; // the main window's address afterwards
};

void PrintTo(const NewWindowCase& c, std::ostream* out) {
    *out << printable(c.address);
}

struct NewWindowHook : Hooks, testing::WithParamInterface<NewWindowCase> {};

TEST_P(NewWindowHook, NeverMakesAWindow) {
    const auto& c = GetParam();
    new_window(c.address);
    EXPECT_EQ(shell.ops(), c.ops);
    EXPECT_EQ(shell.opened, c.opened);
    EXPECT_EQ(shell.url, c.url);
    EXPECT_EQ(shell.count("build_window"), 0);
}

const NewWindowCase kNewWindowCases[] = {
    {"https://varnholt.example/news",
     {"find_window", "navigate"},
     {},
     "https://varnholt.example/news"},
    {"https://WWW.varnholt.example",
     {"find_window", "navigate"},
     {},
     "https://www.varnholt.example/"},
    {"https://login.discord.com/x", {"find_window", "navigate"}, {}, "https://login.discord.com/x"},
    {"https://www.example.org/", {"open_url"}, {"https://www.example.org/"}, ""},
    {"http://varnholt.example/", {"open_url"}, {"http://varnholt.example/"}, ""},
    {"http://app.localhost/index.html", {}, {}, ""},
    {"app://localhost/index.html", {}, {}, ""},
    {"javascript:alert(1)", {}, {}, ""},
    {"mailto:a@varnholt.example", {}, {}, ""},
    {"", {}, {}, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, NewWindowHook, testing::ValuesIn(kNewWindowCases));

TEST_F(Hooks, NewWindowLooksUpTheMainWindowByLabel) {
    new_window("https://varnholt.example/a");
    EXPECT_EQ(shell.args("find_window"), Strings{"main"});
}

TEST_F(Hooks, NewWindowFailuresAreDropped) {
    shell.fail("find_window");
    new_window("https://varnholt.example/a");
    EXPECT_EQ(shell.ops(), Strings{"find_window"});
    EXPECT_EQ(shell.url, "");

    shell.fail("find_window", false);
    shell.fail("navigate");
    shell.clear_log();
    new_window("https://varnholt.example/a");
    EXPECT_EQ(shell.ops(), (Strings{"find_window", "navigate"}));
    EXPECT_EQ(shell.url, "");
}

TEST_F(Hooks, ClickThatNavigatesAndOpensAWindowOpensOneTab) {
    // Both hooks share the gate and compare the normalised address.
    EXPECT_FALSE(navigate("https://www.example.org"));
    nowMs = 5;
    new_window("https://WWW.example.org/");
    nowMs = 799;
    EXPECT_FALSE(navigate("https://www.example.org/"));
    EXPECT_EQ(shell.opened, Strings{"https://www.example.org/"});

    nowMs = 800;
    new_window("https://www.example.org/");
    nowMs = 801;
    new_window("https://www.example.org/other");
    EXPECT_EQ(shell.opened, (Strings{"https://www.example.org/", "https://www.example.org/",
                                     "https://www.example.org/other"}));
}

struct AnyFrameCase {
    const char* address;
    bool allowed;
};

void PrintTo(const AnyFrameCase& c, std::ostream* out) {
    *out << printable(c.address);
}

struct AnyFrameHook : Hooks, testing::WithParamInterface<AnyFrameCase> {};

TEST_P(AnyFrameHook, NeverOpensAnything) {
    const auto& c = GetParam();
    EXPECT_EQ(any_frame(c.address), c.allowed);
    // Whether it is the page itself is known only at its response.
    EXPECT_EQ(shell.ops(), Strings{});
}

const AnyFrameCase kAnyFrameCases[] = {
    {"https://varnholt.example/play", true},
    {"http://app.localhost/index.html", true},
    {"https://www.example.org/embed/1", true},
    {"data:text/html,hi", true},
    {"about:srcdoc", true},
    {"about:blank", false},
    {"mailto:support@varnholt.example", false},
    {"not an address", false},
};

INSTANTIATE_TEST_SUITE_P(Table, AnyFrameHook, testing::ValuesIn(kAnyFrameCases));

TEST_F(Hooks, BrowserFailureIsDroppedAndStillCounts) {
    shell.fail("open_url");
    EXPECT_FALSE(navigate("https://www.example.org/"));
    EXPECT_EQ(shell.count("open_url"), 1);
    shell.fail("open_url", false);
    nowMs = 100;
    EXPECT_FALSE(navigate("https://www.example.org/"));
    EXPECT_EQ(shell.count("open_url"), 1);
}

TEST_F(Hooks, EachHookKeepsItsOwnConfiguration) {
    vh::AppCfg cfg = test_config();
    vh::WindowSpec other;
    vh::install_navigation_hooks(other, cfg, desk, shell.app, gate);
    cfg.hosts.clear();
    cfg.name = "changed";
    EXPECT_TRUE(other.onNavigate(shell.window, "https://varnholt.example/"));
    other.onPageLoad(shell.window, "https://varnholt.example/");
    EXPECT_EQ(shell.title, "Varnholt");
}

struct LoadCase {
    const char* address;
    bool titled;
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << printable(c.address);
}

struct PageLoadHook : Hooks, testing::WithParamInterface<LoadCase> {};

TEST_P(PageLoadHook, TitlesGamePagesOnly) {
    shell.title = "before";
    page_load(GetParam().address);
    EXPECT_EQ(shell.title, GetParam().titled ? "Varnholt" : "before");
    EXPECT_EQ(shell.count("set_title"), GetParam().titled ? 1 : 0);
}

const LoadCase kLoadCases[] = {
    {"https://varnholt.example/play", true},
    {"https://Proto.Varnholt.EXAMPLE:8443/x?y", true},
    {"https://www.varnholt.example/", true},
    {"https://discord.com/login", false},
    {"https://shop.varnholt.example/", false},
    {"http://varnholt.example/play", false},
    {"app://localhost/index.html", false},
    {"http://app.localhost/index.html", false},
    {"about:blank", false},
    {"", false},
};

INSTANTIATE_TEST_SUITE_P(Table, PageLoadHook, testing::ValuesIn(kLoadCases));

TEST_F(Hooks, PageLoadHidesTheMenuBarUnlessShown) {
    page_load("https://discord.com/");
    EXPECT_EQ(shell.args("attach_menu"), Strings{"false"});

    {
        std::lock_guard guard(desk.menuShownLock);
        desk.menuShown = true;
    }
    shell.clear_log();
    page_load("https://varnholt.example/");
    EXPECT_EQ(shell.ops(), Strings{"set_title"});
}

TEST_F(Hooks, PageLoadDropsFailuresAndHoldsNoLockOutside) {
    shell.fail("set_title");
    shell.fail("attach_menu");
    page_load("https://varnholt.example/");
    EXPECT_EQ(shell.ops(), (Strings{"set_title", "attach_menu"}));
    for (const auto& call : shell.log())
        EXPECT_FALSE(call.held.any()) << call.op;
}

} // namespace
