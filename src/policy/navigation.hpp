#pragma once
// Which addresses the main window may show, and the hooks that enforce it.
#include "base/url.hpp"
#include "desk.hpp"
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

// What the shell knows when it asks about a navigation of the main web view.
// The web view asks before any request is made but does not say whether the
// page itself or a frame inside it navigates; it says so only once the
// response of the page's new document has arrived, before anything of it is
// shown. The page's own link clicks and form submissions are known earlier,
// from a hint (below).
enum class NavStage {
    AnyFrame,  // a request of the page or of one of its frames
    MainFrame, // the page's own navigation: its request or its response
};

enum class NavVerdict { Allow, Cancel, OpenInBrowser };

// Only the page itself is governed: frames inside a game page load what they
// load. So a request of an unknown frame is cancelled only where no frame
// could need it (or, for about:blank, where a frame keeps its current
// document); the rest is decided once the page is known to navigate.
NavVerdict navigation_verdict(const AppCfg& cfg, const Url& url, NavStage stage);

// What started a navigation, as the web view reports it.
enum class NavCause { Link, Form, Other };

// A link activation or form submission of the page's own document that
// navigates the page itself, reported by a script of the shell in the main
// frame just before the web view asks about the navigation it starts.
struct MainFrameHint {
    NavCause cause = NavCause::Other;
    std::string address; // the link's address, or the form's action
};

// Reads the script's message: "link " or "form " and the address.
std::optional<MainFrameHint> parse_main_frame_hint(std::string_view message);

// True when the navigation request (its address as the web view reports it
// and its cause) is the one the hint announced. A form's query is made from
// its fields, so a form matches without query and fragment.
bool hint_matches(const MainFrameHint& hint, std::string_view address, NavCause cause);

// The shell's script for the main frame (run in a world of its own, so the
// page cannot reach it): posts "link ADDRESS" or "form ACTION" to the
// message handler named kMainFrameHintHandler when a click or submission in
// the page's own document is about to navigate the page itself.
inline constexpr const char* kMainFrameHintHandler = "varnholtMainFrame";
std::string_view main_frame_hint_script();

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
// page's own navigations (MainFrame), onAnyFrameNavigate the requests of
// unknown frames (AnyFrame).
void install_navigation_hooks(WindowSpec& spec, const AppCfg& cfg, Desk& desk, App& app,
                              std::shared_ptr<OpenGate> gate);

} // namespace vh
