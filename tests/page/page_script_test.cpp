#include "config.hpp"
#include "page/page_script.hpp"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

AppCfg built_in() {
    auto cfg = parse_app_config(embedded_app_config());
    EXPECT_TRUE(cfg.has_value());
    return cfg.value_or(AppCfg{});
}

const std::string kHead = "(function(){\nvar H=[\"varnholt.example\",\"www.varnholt.example\","
                          "\"proto.varnholt.example\"],TOK=\"VarnholtDesktop/1.1.2\",MAC=false,";

TEST(PageScript, TemplateValuesAndFormats) {
    struct Case {
        bool probe;
        std::uint64_t ms;
        std::string values;
    };
    const std::vector<Case> cases = {
        {false, 12000, "PROBE=false,PMS=12000"},
        {true, 500, "PROBE=true,PMS=500"},
        {true, 0, "PROBE=true,PMS=0"},
        {true, 18446744073709551615ull, "PROBE=true,PMS=18446744073709551615"},
    };
    for (const Case& c : cases) {
        std::string script = compose_page_script(built_in(), "1.1.2", c.probe, c.ms);
        EXPECT_EQ(script.substr(0, kHead.size() + c.values.size() + 2), kHead + c.values + ";\n");
        EXPECT_TRUE(script.ends_with("})();")) << script.substr(script.size() - 20);
        // One function expression: the head opens it, the body's end closes it.
        EXPECT_EQ(script.find("(function(){"), 0u);
    }
}

TEST(PageScript, ValuesAreJsonWhateverTheConfigurationHolds) {
    AppCfg cfg = built_in();
    cfg.hosts = {"a.test", "q\"uote.test", "</script>.test"};
    cfg.uaToken = "Tok\\en\n";
    std::string script = compose_page_script(cfg, "2.0.0-beta.1+build.7", false, 1);
    EXPECT_TRUE(script.starts_with(
        "(function(){\nvar H=[\"a.test\",\"q\\\"uote.test\",\"</script>.test\"],"
        "TOK=\"Tok\\\\en\\n/2.0.0-beta.1+build.7\",MAC=false,PROBE=false,PMS=1;\n"))
        << script.substr(0, 160);

    cfg.hosts.clear();
    EXPECT_TRUE(compose_page_script(cfg, "1.1.2", false, 1).starts_with("(function(){\nvar H=[],"));
}

// ---------------------------------------------------------------------------
// Behaviour: the composed script runs under node in a stand-in of a page
// (location, navigator with its prototype, local storage, timers, a bridge
// that records calls) and reports what it did.

constexpr const char* kHarness = R"js(
const vm = require("vm"), readline = require("readline");
async function runScenario(script, sc) {
  const calls = [], listeners = {}, timers = [];
  let storageReads = 0;
  function Navigator() {}
  Object.defineProperty(Navigator.prototype, "userAgent",
                        { get() { return sc.ua; }, configurable: true });
  const u = new URL(sc.url);
  const window = {
    addEventListener(type, f, capture) {
      (listeners[type] = listeners[type] || []).push({ f, capture: capture === true });
    },
    localStorage: { getItem(k) {
      storageReads++;
      if (sc.storageThrows) throw new Error("SecurityError");
      return sc.storage && k in sc.storage ? sc.storage[k] : null; } },
  };
  if (sc.bridge === "throws")
    window.__deskBridge = { invoke() { throw new Error("gone"); } };
  else if (sc.bridge !== false)
    window.__deskBridge = { invoke(n, a) { calls.push([n, a]);
      return sc.reject ? Promise.reject("Command " + n + " not allowed by ACL")
                       : Promise.resolve(null); } };
  const ctx = { window, navigator: new Navigator(), Navigator,
    location: { href: u.href, protocol: u.protocol, hostname: u.hostname, host: u.host },
    document: { title: sc.title || "" },
    setTimeout(f, ms) { timers.push({ f, ms }); return timers.length; } };
  vm.createContext(ctx);
  const before = Object.getOwnPropertyNames(ctx).join(",");
  vm.runInContext(script, ctx);
  const after = Object.getOwnPropertyNames(ctx).join(",");
  const events = [];
  for (const e of sc.events || []) {
    let prevented = false, stopped = false;
    const ev = { key: e.key, code: e.code || "", altKey: !!e.alt, ctrlKey: !!e.ctrl, metaKey: !!e.meta,
                 shiftKey: !!e.shift, repeat: !!e.repeat,
                 preventDefault() { prevented = true; },
                 stopPropagation() { stopped = true; },
                 stopImmediatePropagation() { stopped = true; } };
    for (const l of listeners[e.type] || []) l.f.call(window, ev);
    if (e.type === "keydown" || e.type === "keyup") events.push([prevented, stopped]);
  }
  const delays = [];
  for (let i = 0; i < timers.length && i < 10; i++) { delays.push(timers[i].ms); timers[i].f(); }
  await new Promise((r) => setImmediate(r));
  const d = Object.getOwnPropertyDescriptor(Navigator.prototype, "userAgent");
  const capture = {};
  for (const t in listeners) capture[t] = listeners[t].map((l) => l.capture);
  return { calls, events, ua: ctx.navigator.userAgent,
    uaGetter: typeof d.get === "function" && d.configurable === true, storageReads,
    listeners: capture, delays, globalsKept: before === after };
}
// One line in, {script, scenario}; one line out, the result or {error}.
(async () => {
  for await (const line of readline.createInterface({ input: process.stdin })) {
    let out;
    try {
      const request = JSON.parse(line);
      out = await runScenario(request.script, request.scenario);
    } catch (e) {
      out = { error: String(e && e.stack || e) };
    }
    process.stdout.write(JSON.stringify(out) + "\n");
  }
})();
)js";

// One node process for the whole suite: starting node per scenario would
// cost far more than the scenarios themselves.
class PageScriptRun : public ::testing::Test {
  protected:
    static inline fs::path dir;
    static inline pid_t node = -1;
    static inline std::FILE* toNode = nullptr;
    static inline std::FILE* fromNode = nullptr;

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("vh-page-script-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "harness.js") << kHarness;
        std::signal(SIGPIPE, SIG_IGN); // a node that died fails the test, not the program
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        node = ::fork();
        if (node == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            const std::string harness = (dir / "harness.js").string();
            // scripts/install-deps.sh test installs node: without it the run fails.
            ::execlp("node", "node", harness.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toNode = ::fdopen(in[1], "w");
        fromNode = ::fdopen(out[0], "r");
    }
    static void TearDownTestSuite() {
        if (toNode)
            std::fclose(toNode); // node ends at the end of its input
        if (fromNode)
            std::fclose(fromNode);
        if (node > 0)
            ::waitpid(node, nullptr, 0);
        toNode = fromNode = nullptr;
        node = -1;
        fs::remove_all(dir);
    }
    void SetUp() override { ASSERT_TRUE(node > 0 && toNode && fromNode) << "node did not start"; }

    // mac: the script as a build that takes Control+Command+F would fill it.
    json run(const json& scenario, bool probe = false, std::uint64_t ms = 12000, bool mac = false) {
        std::string script = compose_page_script(built_in(), "1.1.2", probe, ms);
        if (mac)
            script.replace(script.find("MAC=false"), 9, "MAC=true");
        const json request = {{"script", script}, {"scenario", scenario}};
        const std::string line = request.dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), toNode);
        std::fflush(toNode);
        std::string answer;
        for (int c; (c = std::fgetc(fromNode)) != EOF && c != '\n';)
            answer.push_back(static_cast<char>(c));
        auto result = json::parse(answer, nullptr, false);
        EXPECT_FALSE(result.is_discarded()) << "node answered: " << answer;
        EXPECT_FALSE(result.contains("error")) << result.value("error", "");
        return result;
    }
};

json key(const std::string& type, const std::string& k, json mods = json::object()) {
    json e = {{"type", type}, {"key", k}};
    e.update(mods);
    return e;
}
json down(const std::string& k, json mods = json::object()) {
    return key("keydown", k, mods);
}
json up(const std::string& k, json mods = json::object()) {
    return key("keyup", k, mods);
}

std::vector<std::string> names(const json& result) {
    std::vector<std::string> out;
    for (const auto& call : result["calls"])
        out.push_back(call[0]);
    return out;
}

const std::string kUa = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const std::string kAppUa = kUa + " VarnholtDesktop/1.1.2";

TEST_F(PageScriptRun, KeysOnLocalAndGamePages) {
    struct Case {
        std::string what;
        json events;
        std::vector<std::string> calls;
        json flags; // [prevented, stopped] per key event
    };
    const json T = true;
    const std::vector<Case> cases = {
        {"F11", {down("F11"), up("F11")}, {"desk_full"}, {{true, true}, {false, false}}},
        {"Alt+Enter",
         {down("Alt", {{"alt", T}}), down("Enter", {{"alt", T}}), up("Enter", {{"alt", T}}),
          up("Alt")},
         {"desk_full"},
         {{false, false}, {true, true}, {false, false}, {false, false}}},
        {"Ctrl+Alt+Enter is no full screen",
         {down("Enter", {{"alt", T}, {"ctrl", T}})},
         {},
         {{false, false}}},
        {"Ctrl+Cmd+F only on a Mac", {down("f", {{"ctrl", T}, {"meta", T}})}, {}, {{false, false}}},
        {"F5", {down("F5")}, {"desk_reload"}, {{true, true}}},
        {"Ctrl+R", {down("r", {{"ctrl", T}})}, {"desk_reload"}, {{true, true}}},
        {"Ctrl+Shift+R", {down("R", {{"ctrl", T}, {"shift", T}})}, {"desk_reload"}, {{true, true}}},
        {"Cmd+R", {down("r", {{"meta", T}})}, {"desk_reload"}, {{true, true}}},
        {"plain r", {down("r")}, {}, {{false, false}}},
        {"Escape reaches the page", {down("Escape")}, {"desk_full_off"}, {{false, false}}},
        {"lone Alt",
         {down("Alt", {{"alt", T}}), up("Alt")},
         {"desk_menu"},
         {{false, false}, {false, false}}},
        {"lone Alt twice",
         {down("Alt", {{"alt", T}}), up("Alt"), down("Alt", {{"alt", T}}), up("Alt")},
         {"desk_menu", "desk_menu"},
         {{false, false}, {false, false}, {false, false}, {false, false}}},
        {"Alt+Shift",
         {down("Alt", {{"alt", T}}), down("Shift", {{"alt", T}, {"shift", T}}),
          up("Shift", {{"alt", T}}), up("Alt")},
         {},
         {{false, false}, {false, false}, {false, false}, {false, false}}},
        {"Shift then Alt",
         {down("Alt", {{"alt", T}, {"shift", T}}), up("Alt", {{"shift", T}})},
         {},
         {{false, false}, {false, false}}},
        {"Ctrl+Alt",
         {down("Alt", {{"alt", T}, {"ctrl", T}}), up("Alt", {{"ctrl", T}})},
         {},
         {{false, false}, {false, false}}},
        {"Alt held until it repeats",
         {down("Alt", {{"alt", T}}), down("Alt", {{"alt", T}, {"repeat", T}}), up("Alt")},
         {},
         {{false, false}, {false, false}, {false, false}}},
        {"Alt then another key",
         {down("Alt", {{"alt", T}}), down("x", {{"alt", T}}), up("Alt")},
         {},
         {{false, false}, {false, false}, {false, false}}},
        {"Alt then Escape",
         {down("Alt", {{"alt", T}}), down("Escape", {{"alt", T}}), up("Alt")},
         {"desk_full_off"},
         {{false, false}, {false, false}, {false, false}}},
        {"keyup of another key ends the lone Alt",
         {down("Alt", {{"alt", T}}), up("x", {{"alt", T}}), up("Alt")},
         {},
         {{false, false}, {false, false}, {false, false}}},
    };
    for (const std::string url :
         {"app://localhost/index.html", "http://app.localhost/index.html",
          "https://varnholt.example/play", "https://proto.varnholt.example/x?y=1"}) {
        for (const Case& c : cases) {
            json result =
                run({{"url", url}, {"ua", kAppUa}, {"events", c.events}, {"reject", true}});
            EXPECT_EQ(names(result), c.calls) << url << " " << c.what;
            EXPECT_EQ(result["events"], c.flags) << url << " " << c.what;
            for (const auto& call : result["calls"])
                EXPECT_EQ(call[1], json::object());
            EXPECT_EQ(result["listeners"]["keydown"], json::array({true}));
            EXPECT_EQ(result["listeners"]["keyup"], json::array({true}));
            EXPECT_TRUE(result["globalsKept"].get<bool>());
        }
    }
}

// Letter shortcuts under other keyboard layouts: the key value is what the
// layout gives ("พ" on the R key in Thai), the code is the physical key.
TEST_F(PageScriptRun, LetterKeysUnderAnyLayout) {
    struct Case {
        std::string what;
        json event;
        bool mac;
        std::vector<std::string> calls;
    };
    const json T = true;
    auto with = [](json mods, const std::string& code) {
        mods["code"] = code;
        return mods;
    };
    const std::vector<Case> cases = {
        {"Thai Ctrl+R", down("พ", with({{"ctrl", T}}, "KeyR")), false, {"desk_reload"}},
        {"Thai Ctrl+Shift+R",
         down("ณ", with({{"ctrl", T}, {"shift", T}}, "KeyR")),
         false,
         {"desk_reload"}},
        {"Thai Cmd+R", down("พ", with({{"meta", T}}, "KeyR")), false, {"desk_reload"}},
        {"Russian Ctrl+R", down("к", with({{"ctrl", T}}, "KeyR")), false, {"desk_reload"}},
        {"unidentified key on R",
         down("Unidentified", with({{"ctrl", T}}, "KeyR")),
         false,
         {"desk_reload"}},
        {"US Ctrl+R", down("r", with({{"ctrl", T}}, "KeyR")), false, {"desk_reload"}},
        {"Thai R alone", down("พ", with({}, "KeyR")), false, {}},
        {"Thai Ctrl+T", down("ะ", with({{"ctrl", T}}, "KeyT")), false, {}},
        // Dvorak: the R key gives "p", the O key gives "r". The letter wins.
        {"Dvorak Ctrl+P on the R key", down("p", with({{"ctrl", T}}, "KeyR")), false, {}},
        {"Dvorak Ctrl+R on the O key",
         down("r", with({{"ctrl", T}}, "KeyO")),
         false,
         {"desk_reload"}},
        {"Thai Ctrl+Cmd+F on a Mac",
         down("ฟ", with({{"ctrl", T}, {"meta", T}}, "KeyF")),
         true,
         {"desk_full"}},
        {"Ctrl+Cmd+F on a Mac",
         down("f", with({{"ctrl", T}, {"meta", T}}, "KeyF")),
         true,
         {"desk_full"}},
        {"Thai Ctrl+Cmd+F elsewhere",
         down("ฟ", with({{"ctrl", T}, {"meta", T}}, "KeyF")),
         false,
         {}},
        {"Dvorak Ctrl+Cmd+U on the F key on a Mac",
         down("u", with({{"ctrl", T}, {"meta", T}}, "KeyF")),
         true,
         {}},
    };
    for (const Case& c : cases) {
        json result = run({{"url", "https://varnholt.example/play"},
                           {"ua", kAppUa},
                           {"events", json::array({c.event})}},
                          false, 12000, c.mac);
        EXPECT_EQ(names(result), c.calls) << c.what;
        bool taken = !c.calls.empty();
        EXPECT_EQ(result["events"][0], json::array({taken, taken})) << c.what;
    }
}

// Only a lone Alt shows the menu bar: a pointer button while Alt is held,
// or the window losing focus to a window manager's grab (Alt+drag), ends it.
TEST_F(PageScriptRun, AltWithThePointerOrAGrabIsNoLoneAlt) {
    struct Case {
        std::string what;
        json events;
        std::vector<std::string> calls;
    };
    const json T = true;
    const json altDown = down("Alt", {{"alt", T}});
    const std::vector<Case> cases = {
        {"Alt+click", {altDown, {{"type", "mousedown"}}, {{"type", "mouseup"}}, up("Alt")}, {}},
        {"Alt+pointer down", {altDown, {{"type", "pointerdown"}}, up("Alt")}, {}},
        {"Alt+drag taken by the window manager, as the shell tells it",
         {altDown, {{"type", "vh-no-alt"}}, up("Alt")},
         {}},
        {"a click before Alt", {{{"type", "mousedown"}}, altDown, up("Alt")}, {"desk_menu"}},
        {"AltGr", {down("AltGraph"), up("AltGraph")}, {}},
        {"AltGr with Alt reported", {down("AltGraph", {{"alt", T}}), up("AltGraph")}, {}},
    };
    for (const Case& c : cases) {
        json result =
            run({{"url", "https://varnholt.example/play"}, {"ua", kAppUa}, {"events", c.events}});
        EXPECT_EQ(names(result), c.calls) << c.what;
        EXPECT_EQ(result["listeners"]["mousedown"], json::array({true}));
        EXPECT_EQ(result["listeners"]["pointerdown"], json::array({true}));
        EXPECT_EQ(result["listeners"]["vh-no-alt"], json::array({false}));
    }
}

TEST_F(PageScriptRun, OtherPagesGetNothing) {
    const json keys = {down("F11"), down("F5"), down("Escape"), down("Alt", {{"alt", true}}),
                       up("Alt")};
    for (const std::string url :
         {"https://discord.com/login", "http://varnholt.example/play",
          "https://eu.varnholt.example/", "https://VARNHOLT.example.attacker.test/",
          "http://localhost/", "file:///tmp/x.html"}) {
        json result =
            run({{"url", url}, {"ua", kUa}, {"events", keys}, {"storage", {{"mmo.lang", "en"}}}},
                true, 0);
        EXPECT_TRUE(result["calls"].empty()) << url;
        EXPECT_TRUE(result["listeners"].empty()) << url;
        EXPECT_EQ(result["ua"], kUa) << url;
        EXPECT_EQ(result["storageReads"], 0) << url;
        EXPECT_TRUE(result["delays"].empty()) << url;
        EXPECT_TRUE(result["globalsKept"].get<bool>());
    }
}

TEST_F(PageScriptRun, GamePageTopsUpTheUserAgentOnce) {
    json plain = run({{"url", "https://varnholt.example/play"}, {"ua", kUa}});
    EXPECT_EQ(plain["ua"], kAppUa);
    EXPECT_TRUE(plain["uaGetter"].get<bool>());

    json already = run({{"url", "https://varnholt.example/play"}, {"ua", kAppUa}});
    EXPECT_EQ(already["ua"], kAppUa);

    json local = run({{"url", "app://localhost/index.html"}, {"ua", kUa}});
    EXPECT_EQ(local["ua"], kUa); // the launcher's user agent is left alone
}

TEST_F(PageScriptRun, LanguageAfterLoadOnlyForTheTwoCodes) {
    struct Case {
        json stored;
        json calls;
    };
    const std::vector<Case> cases = {
        {"en", json::array({json::array({"desk_lang", {{"lang", "en"}}})})},
        {"th", json::array({json::array({"desk_lang", {{"lang", "th"}}})})},
        {"EN", json::array()},
        {"en-US", json::array()},
        {"", json::array()},
        {nullptr, json::array()},
    };
    for (const Case& c : cases) {
        json storage = json::object();
        if (!c.stored.is_null())
            storage["mmo.lang"] = c.stored;
        json before =
            run({{"url", "https://www.varnholt.example/"}, {"ua", kAppUa}, {"storage", storage}});
        EXPECT_TRUE(before["calls"].empty()) << "nothing before the load event";
        json result = run({{"url", "https://www.varnholt.example/"},
                           {"ua", kAppUa},
                           {"storage", storage},
                           {"events", {{{"type", "load"}}}}});
        EXPECT_EQ(result["calls"], c.calls) << c.stored;
        EXPECT_EQ(result["storageReads"], 1);
    }
    // Storage that throws, and a launcher page that never reads it.
    json blocked = run({{"url", "https://varnholt.example/"},
                        {"ua", kAppUa},
                        {"storageThrows", true},
                        {"events", {{{"type", "load"}}}}});
    EXPECT_TRUE(blocked["calls"].empty());
    json local = run({{"url", "app://localhost/index.html"},
                      {"ua", kAppUa},
                      {"storage", {{"mmo.lang", "en"}}},
                      {"events", {{{"type", "load"}}}}});
    EXPECT_EQ(local["storageReads"], 0);
    EXPECT_TRUE(local["calls"].empty());
}

TEST_F(PageScriptRun, ProbeReportAfterTheDelayOnGamePagesOnly) {
    json game = run({{"url", "https://proto.varnholt.example/play?a=1#b"},
                     {"ua", kUa},
                     {"title", "Varnholt = game"}},
                    true, 500);
    EXPECT_EQ(game["delays"], json::array({500}));
    EXPECT_EQ(game["calls"],
              json::array({json::array({"desk_probe",
                                        {{"url", "https://proto.varnholt.example/play?a=1#b"},
                                         {"title", "Varnholt = game"},
                                         {"ua", kAppUa},
                                         {"desk", true}}})}));

    // The token inside a longer word: no top-up (the text is there) and no
    // word boundary, so desk reads false.
    json glued = run(
        {{"url", "https://varnholt.example/"}, {"ua", "Mozilla XVarnholtDesktop/1.1.2"}}, true, 0);
    ASSERT_EQ(glued["calls"].size(), 1u);
    EXPECT_EQ(glued["calls"][0][1]["desk"], false);
    EXPECT_EQ(glued["calls"][0][1]["ua"], "Mozilla XVarnholtDesktop/1.1.2");

    json off = run({{"url", "https://varnholt.example/"}, {"ua", kAppUa}}, false, 500);
    EXPECT_TRUE(off["delays"].empty());
    json local = run({{"url", "app://localhost/index.html"}, {"ua", kAppUa}}, true, 500);
    EXPECT_TRUE(local["delays"].empty());
    EXPECT_TRUE(local["calls"].empty());

    // Beyond what one timer can wait, the wait is split instead of firing at once.
    json far = run({{"url", "https://varnholt.example/"}, {"ua", kAppUa}}, true, 5000000000ull);
    EXPECT_EQ(far["delays"], json::array({2147483647, 2147483647, 705032706}));
}

TEST_F(PageScriptRun, ProbeDeskFlagFollowsTheUserAgentSeen) {
    // The token lives in the web view's own user agent here; desk is judged
    // on the agent as the page sees it at report time.
    json result = run(
        {{"url", "https://varnholt.example/"}, {"ua", "Mozilla/5.0 VarnholtDesktop/1.1.2 extra"}},
        true, 0);
    ASSERT_EQ(result["calls"].size(), 1u);
    EXPECT_EQ(result["calls"][0][1]["ua"], "Mozilla/5.0 VarnholtDesktop/1.1.2 extra");
    EXPECT_EQ(result["calls"][0][1]["desk"], true);
}

TEST_F(PageScriptRun, MissingOrBrokenBridgeIsHarmless) {
    const json keys = {down("F11"), down("Alt", {{"alt", true}}), up("Alt"), {{"type", "load"}}};
    for (const json& bridge : {json(false), json("throws")}) {
        json result = run({{"url", "https://varnholt.example/"},
                           {"ua", kAppUa},
                           {"bridge", bridge},
                           {"storage", {{"mmo.lang", "en"}}},
                           {"events", keys}},
                          true, 0);
        EXPECT_TRUE(result["calls"].empty());
        // Keys are still taken from the page even when the call goes nowhere.
        EXPECT_EQ(result["events"][0], json::array({true, true}));
    }
}

} // namespace
} // namespace vh
