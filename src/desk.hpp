#pragma once
// The app's shared state for the whole run. Each changing field has its own
// lock. Lock order: win before normalRect; no other pair is ever held.
#include "config.hpp"
#include "win_state.hpp"
#include "window.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace vh {

struct Desk {
    AppCfg cfg;                      // never changes
    std::filesystem::path stateFile; // never changes
    std::mutex winLock;
    WinState win;
    std::mutex normalRectLock;
    std::optional<Rect> normalRect;
    // Behind the same lock as normalRect:
    // A normal-looking rectangle that fills its monitor's work area, held
    // back until the window says whether it is maximized or in full screen:
    // some window managers (xfwm4) send the new size before the new state.
    std::optional<Rect> fillingRect;
    // Set when the window starts maximized or in full screen, until it is
    // first normal again: where its frame belongs then, and whether it is to
    // be maximized again on leaving full screen. Some window managers (xfwm4)
    // put a window that was mapped in full screen back off by its frame, and
    // forget that it was maximized.
    std::optional<Point> startPosition; // logical
    bool startPending = false;
    bool startMaximized = false;
    std::mutex menuShownLock;
    bool menuShown = false;
};

// The app's version, as the identity gives it (src/app_version.cpp; test
// builds of other versions link their own definition).
extern const char* const kAppVersion;
inline constexpr const char* kAppIdentifier = "com.varnholt.desktop";
inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kLauncherUrl = "http://app.localhost/index.html";
inline constexpr const char* kStateFileName = "window.json";

// The game's language as last stored, read under its lock.
inline std::string game_lang(Desk& desk) {
    std::lock_guard hold(desk.winLock);
    return desk.win.lang;
}

} // namespace vh
