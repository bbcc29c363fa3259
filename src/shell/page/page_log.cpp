// For the tests' observer: when anybody watches, the main view's page is read
// every 100 ms and each state that differs from the one before is reported.
// The reading runs in a script world of its own and only reads, so the page
// neither sees nor feels it.
#include "shell/shell.hpp"

#include <string>

namespace vh::shell {
namespace {

constexpr const char* kWorld = "vh-e2e-page-log";

// What the player sees of the launcher (its language, texts and whether
// they are shown) and where the page stands in the history.
constexpr const char* kRead = R"js((function () {
  var d = document, root = d.documentElement, button = d.getElementById("b");
  function text(id) { var n = d.getElementById(id); return n ? n.textContent : null; }
  return JSON.stringify({url: location.href, lang: root ? root.getAttribute("lang") : null,
    h: text("h"), t: text("t"), b: text("b"),
    shown: button ? getComputedStyle(button).visibility === "visible" : null,
    history: history.length});
})())js";

struct PageLog {
    WebKitWebView* view;
    std::string last;
    bool reading = false;
};

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* log = static_cast<PageLog*>(data);
    log->reading = false;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (!value)
        return; // between documents
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        if (text && log->last != text) {
            log->last = text;
            auto seen = nlohmann::json::parse(log->last, nullptr, false);
            if (seen.is_object())
                observe(Seen::Page, std::move(seen));
        }
        g_free(text);
    }
    g_object_unref(value);
}

gboolean on_tick(gpointer data) {
    auto* log = static_cast<PageLog*>(data);
    if (!log->reading) {
        log->reading = true;
        webkit_web_view_evaluate_javascript(log->view, kRead, -1, kWorld, nullptr, nullptr, on_read,
                                            log);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

void start_page_log(MainWindow& main) {
    if (!observed() || !main.view)
        return;
    // Lives, with its view, as long as the process.
    auto* log = new PageLog{WEBKIT_WEB_VIEW(g_object_ref(main.view)), {}, false};
    g_timeout_add(100, on_tick, log);
}

} // namespace vh::shell
