#pragma once
// The app's shared state for the whole run. Each changing field has its own
// lock. Lock order: win before normalRect; no other pair is ever held.
#include "config.hpp"
#include "win_state.hpp"

#include <filesystem>
#include <mutex>
#include <optional>

namespace vh {

struct Desk {
    AppCfg cfg;                      // never changes
    std::filesystem::path stateFile; // never changes
    std::mutex winLock;
    WinState win;
    std::mutex normalRectLock;
    std::optional<Rect> normalRect;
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

} // namespace vh
