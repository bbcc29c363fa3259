#pragma once
// Which addresses the main window may show, and the hooks that enforce it.
#include "desk.hpp"
#include "url.hpp"
#include "window.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

enum class UrlClass { InWindow, Local, External, Blocked };

// An address that does not parse is blocked.
UrlClass classify_url(const AppCfg& cfg, std::string_view address);
UrlClass classify_url(const AppCfg& cfg, const Url& url);

// When the shell asks about a navigation of the main web view. The web view
// asks before any request is made but does not say whether the page itself
// or a frame inside it navigates; it says so only once the response of the
// page's new document has arrived, before anything of it is shown.
enum class NavStage {
    AnyFrame,     // a request of the page or of one of its frames
    MainResponse, // the response of the page's own new document
};

enum class NavVerdict { Allow, Cancel, OpenInBrowser };

// Only the page itself is governed: frames inside a game page load what they
// load. So a request is cancelled only where no frame could need it (or,
// for about:blank, where a frame keeps its current document), and the rest
// is decided at the page's response.
NavVerdict navigation_verdict(const AppCfg& cfg, const Url& url, NavStage stage);

// The one external open gate of the app: a click that produces both a
// navigation and a new-window request opens a single browser tab.
struct OpenGate {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> clock = [] { return Clock::now(); }; // tests replace it
    std::chrono::nanoseconds window = std::chrono::milliseconds(800);

    std::mutex lock;
    std::optional<std::string> lastAddress; // last address actually opened
    Clock::time_point lastTime;
};

std::shared_ptr<OpenGate> make_open_gate();

// True when the address may be opened now; records it as the last opening.
// The same address (byte for byte) within the window of its last opening is
// refused.
bool open_gate_allows(OpenGate& gate, const std::string& address);

// Fills the navigation hooks of the main window's spec; each keeps its own
// copy of cfg. desk and app must outlive the window. onNavigate takes the
// page's own navigations (MainResponse), onAnyFrameNavigate the requests of
// unknown frames (AnyFrame).
void install_navigation_hooks(WindowSpec& spec, const AppCfg& cfg, Desk& desk, App& app,
                              std::shared_ptr<OpenGate> gate);

} // namespace vh
