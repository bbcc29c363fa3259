/*
 * Brings the app from its configuration to a shown window with its event handlers in place.
 * setup_app runs the steps in order and returns early if the configuration folder or the window
 * cannot be had. The Desk it creates is the state shared by the navigation hooks, the menu, the
 * update check and the event handlers. The other functions supply the environment values, the user
 * agent and the folder that start-up needs.
 */
#include "start/startup.hpp"

#include "page/app_origin.hpp"
#include "page/page_script.hpp"
#include "page/probe.hpp"
#include "policy/navigation.hpp"
#include "window/actions.hpp"
#include "window/menu.hpp"
#include "window/normal_rect.hpp"
#include "window/window_placement.hpp"
#include "window/window_store.hpp"

#include <cstdlib>

namespace vh {
namespace {

#if defined(_WIN32)
constexpr const char* kPlatformPiece = "Windows NT 10.0; Win64; x64";
#else
constexpr const char* kPlatformPiece = "X11; Linux x86_64";
#endif

std::string trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

// Keeps unset (nullopt) apart from set but empty, and copies the text because a later change to
// the environment may invalidate getenv's pointer.
std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::string compose_user_agent(const AppCfg& cfg, std::string_view version) {
    std::string agent = "Mozilla/5.0 (";
    agent += kPlatformPiece;
    agent += ") ";
    agent += "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
    // Trimming keeps stray line breaks out of the agent: the token "App " and the version "1.2\n"
    // give " App/1.2".
    agent += " " + trim(cfg.uaToken) + "/" + trim(version);
    return agent;
}

Result<std::filesystem::path> user_config_dir(const EnvLookup& env) {
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/')
        return std::filesystem::path(*config) / kAppIdentifier;
    // Also reached when XDG_CONFIG_HOME is relative: "conf" with HOME=/home/u gives a folder under
    // /home/u/.config.
    auto home = env("HOME");
    if (!home || home->empty() || home->front() != '/')
        return fail("cannot resolve the user's configuration folder: HOME is not set");
    return std::filesystem::path(*home) / ".config" / kAppIdentifier;
}

bool update_check_enabled(const EnvLookup& env) {
    auto value = env("VARNHOLT_UPDATE");
    // Only exactly "0" turns the check off; unset, empty or "false" leaves it on.
    return !(value && *value == "0");
}

Result<std::shared_ptr<Desk>> setup_app(App& app, const AppCfg& cfg,
                                        const SetupServices& services) {
    // 1. The presence thread, before anything a page could call exists.
    if (services.start_presence)
        services.start_presence();

    // 2. Per-user folder; the state file lives in it.
    auto folder = app.config_dir();
    if (!folder)
        return fail(folder.error());
    std::filesystem::path stateFile = *folder / kStateFileName;

    // 3. Saved window state, validated against the monitors.
    WinState loaded = load_window_state(stateFile, cfg, app);

    // 4. Page script.
    ProbeSettings probe = read_probe_settings();
    std::string pageScript = compose_page_script(cfg, kAppVersion, probe.on, probe.delayMs);

    // 5. Shared state.
    auto desk = std::make_shared<Desk>();
    // The Desk gets its values before the navigation hooks and event handlers are given access to
    // it.
    desk->cfg = cfg;
    desk->stateFile = stateFile;
    desk->win = loaded;

    // 6-7. The main window, hidden, on the launcher page.
    WindowSpec spec;
    spec.label = kMainLabel;
    spec.url = kLauncherSchemeUrl;
    spec.title = cfg.name;
    // Uses the state loaded above, so it must come after load_window_state.
    Placement placement = place_window(loaded, cfg, app);
    spec.inner = placement.inner;
    spec.minimum = Extent{cfg.window.minWidth, cfg.window.minHeight};
    spec.position = placement.position;
    // Hidden until the saved mode is applied, so the player does not see the window change size.
    spec.visible = false;
    Rgba background = read_background(cfg.window.background);
    spec.background[0] = background.red;
    spec.background[1] = background.green;
    spec.background[2] = background.blue;
    // The fourth value is fixed, whatever the configured background says about opacity.
    spec.background[3] = 255;
    spec.userAgent = compose_user_agent(cfg, kAppVersion);
    spec.pageScript = pageScript;
    // The hooks go into the spec, so they must be installed before build_window receives it.
    install_navigation_hooks(spec, cfg, *desk, app, make_open_gate());
    auto built = app.build_window(spec);
    if (!built)
        return fail(built.error());
    Window window = *built;

    // 8. Saved mode, then show; failures leave the window as it is.
    if (loaded.maximized)
        (void)window.maximize();
    // Either flag is enough. A window saved as both maximized and full screen gets both calls,
    // maximize first.
    if (loaded.fullscreen || loaded.startFull)
        (void)window.set_full_screen(true);
    note_start_mode(*desk, loaded, placement);
    (void)window.show();

    // 9. Menu bar, installed hidden.
    rebuild_menu(*desk, window);

    // 10. The normal rectangle as it is now.
    remember_normal_rect(*desk, window);

    // 11. Update check.
    if (kSelfUpdate && update_check_enabled(services.env) && services.start_update_check)
        services.start_update_check(desk);

    // 12. Window and menu events.
    window.on_event(
        [desk, window](WindowEvent event) mutable { handle_window_event(*desk, window, event); });
    // The handlers hold their own shared_ptr, so the Desk lives at least as long as they do. The
    // app is captured by reference and must outlive this handler.
    app.on_menu_event([desk, &app, window](const std::string& id) mutable {
        handle_menu_event(*desk, app, window, id);
    });
    return desk;
}

} // namespace vh
