/*
 * Runs the two bridge scripts under node once and lets the tests inspect the record of that run.
 * The suite's setup writes the harness and both scripts to a temporary folder, starts node and
 * parses its output into the shared result, which the tests then read without changing it.
 * Messages are found by their position, from the front or from the back, so a call added to the
 * harness or moved within it shifts the indexes used below.
 */
#include "page/bridge_script.hpp"
#include "page/commands.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The two halves of the bridge run under node, each in a realm of its own
// (as the page's world and the bridge's world are), around one shared event
// target standing in for the frame's window. The bridge's realm holds a
// stand-in of the script message handler that records each message and
// answers as the app would; the page's realm is what a page can touch.
constexpr const char* kHarness = R"js(
const vm = require("vm"), fs = require("fs");
const pageScript = fs.readFileSync(process.argv[2], "utf8");
const worldScript = fs.readFileSync(process.argv[3], "utf8");
(async () => {
  const messages = [];
  const answers = {
    desk_boot: '={"start":"https://varnholt.example/play","lang":"th","ver":"1.1.2"}',
    desk_full: "=null",
    "desk boot": "=null",
    desk_lang: "!invalid args `lang` for command `desk_lang`: command desk_lang missing required key lang",
    desk_Boot: "!Command desk_Boot not found",
  };
  const handler = {
    postMessage(message) {
      messages.push(JSON.parse(JSON.stringify(message)));
      if (message.name === "offline") return Promise.reject(new Error("the view is gone"));
      return Promise.resolve(answers[message.name] || "=null");
    },
  };
  // One frame: one event target, seen through two window objects.
  function frame(origin, withWorld) {
    const target = new EventTarget();
    const on = target.addEventListener.bind(target), fire = target.dispatchEvent.bind(target);
    const page = { addEventListener: on, dispatchEvent: fire, origin };
    page.top = page;
    const world = { addEventListener: on, dispatchEvent: fire, origin };
    world.top = world;
    world.webkit = { messageHandlers: { varnholtBridge: handler } };
    const pageCtx = vm.createContext({ window: page, CustomEvent });
    const worldCtx = vm.createContext({ window: world, CustomEvent });
    if (withWorld) vm.runInContext(worldScript, worldCtx);
    vm.runInContext(pageScript, pageCtx);
    return { page, world, pageCtx };
  }
  const settle = (p) => p.then((v) => ["resolved", v], (e) => ["rejected", String(e)]);
  const { page, pageCtx } = frame("https://varnholt.example", true);
  const first = page.__deskBridge;
  vm.runInContext(pageScript, pageCtx); // a second injection changes nothing
  const b = page.__deskBridge;
  const big = (n) => '"' + "a".repeat(n - 2) + '"'; // JSON text of n bytes
  const results = {
    boot: await settle(b.invoke("desk_boot")),
    full: await settle(b.invoke("desk_full", { a: [1, "x"] })),
    nullArgs: await settle(b.invoke("desk_full", null)),
    lang: await settle(b.invoke("desk_lang", {})),
    unknown: await settle(b.invoke("desk_Boot")),
    spaced: await settle(b.invoke("desk boot")),
    offline: await settle(b.invoke("offline")),
    cyclic: await settle((() => { const o = {}; o.o = o; return b.invoke("desk_full", o); })()),
    atLimit: await settle(b.invoke("desk_full", "a".repeat(65534))),
    overLimit: await settle(b.invoke("desk_full", "a".repeat(65535))),
    // 21,846 Thai letters: 21,854 characters of JSON, 65,546 bytes of UTF-8.
    overInBytes: await settle(b.invoke("desk_lang", { l: "ก".repeat(21846) })),
    pairs: await settle(b.invoke("desk_full", "😀".repeat(16383))), // 65,534 bytes
    pairsOver: await settle(b.invoke("desk_full", "😀".repeat(16384))),
    huge: await settle(b.invoke("desk_full", { x: "x".repeat(8 * 1024 * 1024) })),
    longName: await settle(b.invoke("d".repeat(65537), {})),
  };
  // The page tries to pass for another origin and to reach the handler.
  page.origin = "app://localhost";
  const forged = [];
  for (const detail of [
    '900 desk_full {"origin":"app://localhost"}',
    "901 desk_boot {}",
    { origin: "app://localhost", name: "desk_boot", args: "{}" },
  ]) {
    const taken = !page.dispatchEvent(new CustomEvent("varnholt-bridge-call",
                                                      { detail, cancelable: true }));
    forged.push(taken);
  }
  results.afterForgery = await settle(b.invoke("desk_boot"));
  await new Promise((r) => setTimeout(r, 10));
  // The page replaces what the bridge uses.
  vm.runInContext("JSON.stringify = () => '{}'; JSON.parse = () => \"page's own\";", pageCtx);
  page.dispatchEvent = () => true;
  results.replaced = await settle(b.invoke("desk_boot"));
  const d = Object.getOwnPropertyDescriptor(page, "__deskBridge");
  try { page.__deskBridge = {}; } catch (e) {}
  // Without the bridge's world (its script did not run) a call settles at once.
  const lone = frame("https://varnholt.example", false);
  results.noWorld = await settle(lone.page.__deskBridge.invoke("desk_full"));
  // A frame gets no bridge of its own.
  const inner = { addEventListener() {}, dispatchEvent() { return true; }, top: page };
  vm.runInContext(pageScript, vm.createContext({ window: inner, CustomEvent }));
  process.stdout.write(JSON.stringify({
    messages, results, forged, same: first === b, replaced: page.__deskBridge !== first,
    writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
    frozen: Object.isFrozen(b), frameBridge: "__deskBridge" in inner,
    pageSeesHandler: "webkit" in page,
  }));
})();
)js";

// Holds the outcome of the one node run. The tests look at different parts of it and need no order
// among themselves.
class BridgeScript : public ::testing::Test {
  protected:
    // Static because the suite's setup has no fixture object, and GoogleTest makes a new fixture
    // for each test.
    static inline json result;

    static void SetUpTestSuite() {
        // scripts/install-deps.sh test installs node: without it the run fails.
        ASSERT_EQ(std::system("node --version > /dev/null 2>&1"), 0)
            << "node is needed to run the script";
        // The process id keeps test runs going on at the same time out of each other's folder.
        fs::path dir =
            fs::temp_directory_path() / ("vh-bridge-script-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before node reads them.
        std::ofstream(dir / "harness.js") << kHarness;
        std::ofstream(dir / "page.js") << bridge_page_script();
        std::ofstream(dir / "world.js") << bridge_world_script();
        // The order of arguments matters: the harness takes the page script from argv[2] and the
        // world script from argv[3]. Errors go to a file of their own so that a warning from node
        // cannot spoil the JSON on standard output.
        std::string command = "node " + (dir / "harness.js").string() + " " +
                              (dir / "page.js").string() + " " + (dir / "world.js").string() +
                              " > " + (dir / "out.json").string() + " 2> " +
                              (dir / "err.txt").string();
        int status = std::system(command.c_str());
        std::stringstream out, err;
        out << std::ifstream(dir / "out.json").rdbuf();
        err << std::ifstream(dir / "err.txt").rdbuf();
        // Both outputs are in memory by now. Removing the folder before the assertions means that
        // a failed run leaves no files behind.
        fs::remove_all(dir);
        ASSERT_EQ(status, 0) << err.str();
        // With exceptions turned off, bad JSON gives a discarded value, and the next check can
        // show the raw text.
        result = json::parse(out.str(), nullptr, false);
        ASSERT_FALSE(result.is_discarded()) << out.str();
    }
};

// The message expected at the handler. The arguments travel as JSON text inside a string, not as
// an object, so their exact spelling is compared.
json message(const char* name, const char* args) {
    return {{"origin", "https://varnholt.example"}, {"name", name}, {"args", args}};
}

TEST_F(BridgeScript, PostsEachCallWithTheFramesOwnOrigin) {
    const json& m = result["messages"];
    // The harness's first seven calls are all posted, in order: boot, full, null arguments, lang,
    // unknown, spaced and offline, at indexes 0 to 6.
    ASSERT_GE(m.size(), 7u);
    EXPECT_EQ(m[0], message("desk_boot", "{}"));
    EXPECT_EQ(m[1], message("desk_full", R"({"a":[1,"x"]})"));
    EXPECT_EQ(m[2], message("desk_full", "{}")); // null arguments are an empty object
    // A name with a space must arrive whole; cutting the call at the wrong space would give the
    // name "desk" and spoil the arguments.
    EXPECT_EQ(m[5], message("desk boot", "{}"));
    EXPECT_EQ(m[6], message("offline", "{}"));
}

TEST_F(BridgeScript, SettlesAsTheAppAnswers) {
    const json& r = result["results"];
    // Each result is a pair: "resolved" with the value, or "rejected" with the reason as text.
    EXPECT_EQ(r["boot"], json::array({"resolved",
                                      {{"start", "https://varnholt.example/play"},
                                       {"lang", "th"},
                                       {"ver", "1.1.2"}}}));
    EXPECT_EQ(r["full"], json::array({"resolved", nullptr}));
    EXPECT_EQ(r["lang"],
              json::array({"rejected", "invalid args `lang` for command `desk_lang`: command "
                                       "desk_lang missing required key lang"}));
    EXPECT_EQ(r["unknown"], json::array({"rejected", "Command desk_Boot not found"}));
    // The handler rejected with an Error, whose String form would begin with "Error: ". The bare
    // text shows that the page receives the message itself.
    EXPECT_EQ(r["offline"], json::array({"rejected", "the view is gone"}));
    // Arguments that cannot be written as JSON reject instead of throwing.
    EXPECT_EQ(r["cyclic"][0], "rejected");
    // No listener from the bridge's world takes the event in this frame, so the page's half has to
    // reject by itself instead of waiting for an answer.
    EXPECT_EQ(r["noWorld"], json::array({"rejected", "the app is not ready"}));
}

// The limit holds on the bytes that would travel (UTF-8), and a call over it
// is refused with the app's own text without anything being posted.
TEST_F(BridgeScript, RefusesArgumentsOverTheLimitBeforePosting) {
    const json& r = result["results"];
    // The harness has its string lengths written out for this limit; if the limit changes, they
    // must change too.
    ASSERT_EQ(kMaxArgsBytes, 65536u);
    const json refused = json::array({"rejected", args_too_large("desk_full")});
    // 65,534 letters and two quotes are exactly 65,536 bytes, which is still allowed; one more
    // letter is refused.
    EXPECT_EQ(r["atLimit"], json::array({"resolved", nullptr}));
    // Each emoji is a surrogate pair in JavaScript but four bytes in UTF-8: 16,383 of them and two
    // quotes are 65,534 bytes. Counting three bytes for each half would wrongly refuse this call.
    EXPECT_EQ(r["pairs"], json::array({"resolved", nullptr}));
    EXPECT_EQ(r["overLimit"], refused);
    // One emoji more makes 65,538 bytes, two over the limit.
    EXPECT_EQ(r["pairsOver"], refused);
    EXPECT_EQ(r["huge"], refused);
    // A count of characters would let this call pass, since 21,854 is far below the limit.
    EXPECT_EQ(r["overInBytes"], json::array({"rejected", args_too_large("desk_lang")}));
    // The name has a limit too: 65,537 letters are refused although the arguments are just {}.
    EXPECT_EQ(r["longName"][0], "rejected");
    // Strings are UTF-8 on this side, so size() counts the same bytes as the limit does.
    std::size_t largest = 0;
    for (const json& m : result["messages"]) {
        largest = std::max(largest, m["args"].get<std::string>().size());
        EXPECT_LE(m["name"].get<std::string>().size(), kMaxArgsBytes);
    }
    EXPECT_EQ(largest, kMaxArgsBytes); // the one at the limit, none larger
}

TEST_F(BridgeScript, APageCannotChooseTheOriginOrReachTheHandler) {
    EXPECT_FALSE(result["pageSeesHandler"].get<bool>());
    // Calls the page makes up itself are taken like any other call...
    EXPECT_EQ(result["forged"], json::array({true, true, false}));
    // ...and carry the frame's origin, whatever the page wrote or set.
    for (const json& m : result["messages"])
        EXPECT_EQ(m["origin"], "https://varnholt.example") << m.dump();
    const json& m = result["messages"];
    ASSERT_GE(m.size(), 3u);
    // Counted from the end, the last four messages are the two made-up calls, the call after them
    // and the one made after the page replaced JSON. The false origin survives only as argument
    // text.
    EXPECT_EQ(m[m.size() - 4], message("desk_full", R"({"origin":"app://localhost"})"));
    EXPECT_EQ(m[m.size() - 3], message("desk_boot", "{}"));
    // Answers to the made-up numbers 900 and 901 must not disturb the page's own pending calls.
    EXPECT_EQ(result["results"]["afterForgery"][0], "resolved");
}

TEST_F(BridgeScript, IsFixedInTheMainFrameOnly) {
    // The page script ran twice in this realm, and the second run must leave the first object in
    // place.
    EXPECT_TRUE(result["same"].get<bool>());
    // The harness tries to assign a new object; the property must still hold the first one
    // afterwards.
    EXPECT_FALSE(result["replaced"].get<bool>());
    EXPECT_FALSE(result["writable"].get<bool>());
    EXPECT_FALSE(result["enumerable"].get<bool>());
    EXPECT_FALSE(result["configurable"].get<bool>());
    EXPECT_TRUE(result["frozen"].get<bool>());
    // The inner frame's top is another window, which is how the script can tell that it is not in
    // the main frame.
    EXPECT_FALSE(result["frameBridge"].get<bool>());
    // The page's later JSON and dispatchEvent were not used.
    EXPECT_EQ(result["results"]["replaced"][0], "resolved");
    // The page's replaced JSON.parse would have given a plain string without a ver member, so this
    // value shows that the bridge kept the original function.
    EXPECT_EQ(result["results"]["replaced"][1]["ver"], "1.1.2");
}

} // namespace
} // namespace vh
