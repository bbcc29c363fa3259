#include "bridge_script.hpp"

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

// The bridge script runs under node in a stand-in of a page whose fetch
// records each request and answers as the shell would; the harness reports
// the requests and how each call settled.
constexpr const char* kHarness = R"js(
const vm = require("vm"), fs = require("fs");
const script = fs.readFileSync(process.argv[2], "utf8");
(async () => {
  const requests = [];
  const answers = {
    desk_boot: [200, '{"start":"https://varnholt.example/play","lang":"th","ver":"1.1.2"}'],
    desk_full: [200, "null"],
    "desk boot": [200, "null"],
    desk_lang: [400, "invalid args `lang` for command `desk_lang`: command desk_lang missing required key lang"],
    desk_Boot: [400, "Command desk_Boot not found"],
  };
  function fetch(url, init) {
    requests.push({ url, method: init.method, body: init.body, headers: init.headers,
                    cache: init.cache });
    const name = decodeURIComponent(url.replace("desk://localhost/", ""));
    if (name === "offline") return Promise.reject(new TypeError("Load failed"));
    const [status, text] = answers[name] || [500, "?"];
    return Promise.resolve({ ok: status >= 200 && status < 300, status,
                             text: () => Promise.resolve(text) });
  }
  const window = { fetch };
  window.top = window;
  const frame = { fetch, top: window };
  const ctx = { window, JSON, Promise, Object, String, encodeURIComponent };
  vm.createContext(ctx);
  vm.runInContext(script, ctx);
  // Once is enough: a second injection changes nothing.
  const first = window.__deskBridge;
  vm.runInContext(script, ctx);
  // The page replaces fetch and JSON after the bridge is in place.
  window.fetch = () => Promise.reject("page's own fetch");
  const settle = (p) => p.then((v) => ["resolved", v], (e) => ["rejected", String(e)]);
  const b = window.__deskBridge;
  const results = {
    boot: await settle(b.invoke("desk_boot")),
    full: await settle(b.invoke("desk_full", { a: [1, "x"] })),
    nullArgs: await settle(b.invoke("desk_full", null)),
    lang: await settle(b.invoke("desk_lang", {})),
    unknown: await settle(b.invoke("desk_Boot")),
    spaced: await settle(b.invoke("desk boot")),
    offline: await settle(b.invoke("offline")),
    cyclic: await settle((() => { const o = {}; o.o = o; return b.invoke("desk_full", o); })()),
  };
  const d = Object.getOwnPropertyDescriptor(window, "__deskBridge");
  // A frame gets no bridge of its own.
  const frameCtx = { window: frame, JSON, Promise, Object, String, encodeURIComponent };
  vm.createContext(frameCtx);
  vm.runInContext(script, frameCtx);
  let replaced = true;
  try { window.__deskBridge = {}; } catch (e) {}
  replaced = window.__deskBridge !== first;
  process.stdout.write(JSON.stringify({
    requests, results, same: first === b, replaced,
    writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
    frozen: Object.isFrozen(b), frameBridge: "__deskBridge" in frame,
  }));
})();
)js";

class BridgeScript : public ::testing::Test {
  protected:
    fs::path dir;
    json result;

    void SetUp() override {
        // scripts/install-deps.sh test installs node: without it the run fails.
        ASSERT_EQ(std::system("node --version > /dev/null 2>&1"), 0)
            << "node is needed to run the script";
        dir = fs::temp_directory_path() / ("vh-bridge-script-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "harness.js") << kHarness;
        std::ofstream(dir / "bridge.js") << bridge_script();
        std::string command = "node " + (dir / "harness.js").string() + " " +
                              (dir / "bridge.js").string() + " > " + (dir / "out.json").string() +
                              " 2> " + (dir / "err.txt").string();
        int status = std::system(command.c_str());
        std::stringstream out, err;
        out << std::ifstream(dir / "out.json").rdbuf();
        err << std::ifstream(dir / "err.txt").rdbuf();
        ASSERT_EQ(status, 0) << err.str();
        result = json::parse(out.str(), nullptr, false);
        ASSERT_FALSE(result.is_discarded()) << out.str();
    }
    void TearDown() override {
        if (!dir.empty())
            fs::remove_all(dir);
    }
};

TEST_F(BridgeScript, SendsSimplePostsToTheCommandOrigin) {
    const json& requests = result["requests"];
    ASSERT_GE(requests.size(), 7u);
    const json headers = {{"Content-Type", "text/plain"}};
    EXPECT_EQ(requests[0], json({{"url", "desk://localhost/desk_boot"},
                                 {"method", "POST"},
                                 {"body", "{}"},
                                 {"headers", headers},
                                 {"cache", "no-store"}}));
    EXPECT_EQ(requests[1]["body"], R"({"a":[1,"x"]})");
    EXPECT_EQ(requests[2]["body"], "{}"); // null arguments are an empty object
    // The name travels percent-encoded in the path.
    EXPECT_EQ(requests[5]["url"], "desk://localhost/desk%20boot");
}

TEST_F(BridgeScript, SettlesAsTheShellAnswers) {
    const json& r = result["results"];
    EXPECT_EQ(r["boot"], json::array({"resolved",
                                      {{"start", "https://varnholt.example/play"},
                                       {"lang", "th"},
                                       {"ver", "1.1.2"}}}));
    EXPECT_EQ(r["full"], json::array({"resolved", nullptr}));
    EXPECT_EQ(r["lang"],
              json::array({"rejected", "invalid args `lang` for command `desk_lang`: command "
                                       "desk_lang missing required key lang"}));
    EXPECT_EQ(r["unknown"], json::array({"rejected", "Command desk_Boot not found"}));
    EXPECT_EQ(r["offline"][0], "rejected");
    // Arguments that cannot be written as JSON reject instead of throwing.
    EXPECT_EQ(r["cyclic"][0], "rejected");
}

TEST_F(BridgeScript, IsFixedInTheMainFrameOnly) {
    EXPECT_TRUE(result["same"].get<bool>());
    EXPECT_FALSE(result["replaced"].get<bool>());
    EXPECT_FALSE(result["writable"].get<bool>());
    EXPECT_FALSE(result["enumerable"].get<bool>());
    EXPECT_FALSE(result["configurable"].get<bool>());
    EXPECT_TRUE(result["frozen"].get<bool>());
    EXPECT_FALSE(result["frameBridge"].get<bool>());
    // The page's later fetch was not used: every call reached the recorder.
    EXPECT_EQ(result["requests"].size(), 7u); // all but the cyclic one
}

} // namespace
} // namespace vh
