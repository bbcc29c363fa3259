// The navigation hooks of the main web view. They run on the event-loop thread;
// every failure of the window or the browser hand-off is dropped.
#include "policy/navigation.hpp"
#include "window/actions.hpp"

#include <algorithm>

namespace vh {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

bool game_page(const AppCfg& cfg, const Url& url) {
    return url.scheme == "https" && url.host &&
           std::ranges::any_of(cfg.hosts, [&](const std::string& entry) {
               return equal_ignoring_ascii_case(*url.host, entry);
           });
}

void open_external(App& app, OpenGate& gate, const Url& url) {
    if (open_gate_allows(gate, url.href))
        open_in_browser(app, url.href);
}

} // namespace

void install_navigation_hooks(WindowSpec& spec, const AppCfg& cfg, Desk& desk, App& app,
                              std::shared_ptr<OpenGate> gate) {
    spec.onNavigate = [cfg, &app, gate](Window&, const std::string& address) {
        auto url = parse_url(address);
        if (!url)
            return false;
        switch (navigation_verdict(cfg, *url, NavStage::MainFrame)) {
        case NavVerdict::Allow:
            return true;
        case NavVerdict::OpenInBrowser:
            open_external(app, *gate, *url);
            return false;
        case NavVerdict::Cancel:
            return false;
        }
        return false;
    };

    // Never opens anything: what the page itself is sent to is decided by
    // onNavigate once the web view says it is the page.
    spec.onAnyFrameNavigate = [cfg](Window&, const std::string& address) {
        auto url = parse_url(address);
        return url && navigation_verdict(cfg, *url, NavStage::AnyFrame) == NavVerdict::Allow;
    };

    // The shell never makes the new window, whatever happens here.
    spec.onNewWindow = [cfg, &app, gate](Window&, const std::string& address) {
        auto url = parse_url(address);
        if (!url)
            return;
        switch (classify_url(cfg, *url)) {
        case UrlClass::InWindow:
            if (auto main = app.find_window(kMainLabel))
                (void)main->navigate(url->href);
            return;
        case UrlClass::External:
            open_external(app, *gate, *url);
            return;
        case UrlClass::Local:
        case UrlClass::Blocked:
            return;
        }
    };

    spec.onPageLoad = [cfg, &desk](Window& window, const std::string& address) {
        auto url = parse_url(address);
        if (url && game_page(cfg, *url))
            (void)window.set_title(cfg.name);
        bool shown = false;
        {
            std::lock_guard guard(desk.menuShownLock);
            shown = desk.menuShown;
        }
        if (!shown)
            hide_menu_bar(window);
    };
}

} // namespace vh
