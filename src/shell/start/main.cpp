// Process entry: configuration, the shell's services, the setup step and the
// event loop.
#include "config.hpp"
#include "ending.hpp"
#include "page/commands.hpp"
#include "shell/shell.hpp"
#include "start/command_line.hpp"
#include "start/single_instance.hpp"
#include "start/startup.hpp"
#include "update/install/install.hpp"
#include "update/release/semver.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <utility>

namespace vh::shell {

// The X11 WM_CLASS class of every window; the desktop entry's StartupWMClass.
constexpr const char* kWindowClass = "Varnholt";

Shell& the_shell() {
    static Shell shell;
    return shell;
}

std::string game_language() {
    const auto& desk = the_shell().desk;
    return desk ? game_lang(*desk) : "";
}

void request_exit(int status) {
    // Safe from any thread: the loop ends on its own thread.
    the_shell().exitStatus = status;
    g_idle_add(
        [](gpointer) -> gboolean {
            close_main_window();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void close_main_window() {
    Shell& shell = the_shell();
    if (shell.main && shell.main->window)
        gtk_window_close(GTK_WINDOW(shell.main->window)); // saves, then ends the loop
    else
        gtk_main_quit();
}

Status open_with_default_handler(const std::string& url) {
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme)
        return fail("not an absolute address");
    GAppInfo* handler = nullptr;
    if (g_ascii_strcasecmp(scheme, "file") == 0) {
        // A local file or folder opens with the handler of its type (a
        // folder with the file manager).
        GFile* file = g_file_new_for_uri(url.c_str());
        handler = g_file_query_default_handler(file, nullptr, nullptr);
        g_object_unref(file);
    } else {
        handler = g_app_info_get_default_for_uri_scheme(scheme);
    }
    g_free(scheme);
    if (!handler)
        return fail("no default handler");
    GList* uris = g_list_append(nullptr, const_cast<char*>(url.c_str()));
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
    GError* error = nullptr;
    gboolean launched =
        g_app_info_launch_uris(handler, uris, G_APP_LAUNCH_CONTEXT(context), &error);
    g_list_free(uris);
    g_object_unref(context);
    g_object_unref(handler);
    if (!launched) {
        std::string message = error ? error->message : "launch failed";
        g_clear_error(&error);
        return fail(message);
    }
    return {};
}

namespace {

// For the tests' observer: every start (a restart too), with the descriptors
// it inherited.
void log_start() {
    if (!observed())
        return;
    const std::string own = "/proc/self/fd";
    nlohmann::json fds = nlohmann::json::object();
    std::error_code error;
    std::filesystem::directory_iterator listing(own, error);
    for (const auto& entry : listing) {
        const std::string fd = entry.path().filename().string();
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // The listing's own descriptor.
        if (std::atoi(fd.c_str()) > 2 && target != "/proc/" + std::to_string(::getpid()) + "/fd")
            fds[fd] = target;
    }
    observe(Seen::Start, {{"op", "start"}, {"pid", ::getpid()}, {"fds", fds}});
}

Result<std::vector<Monitor>> list_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return fail("no display");
    std::vector<Monitor> monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        double scale = gdk_monitor_get_scale_factor(monitor);
        monitors.push_back(Monitor{area.x * scale, area.y * scale, area.width * scale,
                                   area.height * scale, scale});
    }
    return monitors;
}

App make_app(Shell& shell, std::filesystem::path configDir) {
    App app;
    // Resolved once while building the app (the instance lock lives there too).
    app.config_dir = [configDir]() -> Result<std::filesystem::path> { return configDir; };
    app.monitors = list_monitors;
    app.sees_positions = [] { return !on_wayland(); };
    app.build_window = [&shell](const WindowSpec& spec) { return build_main_window(shell, spec); };
    app.find_window = [&shell](const std::string& label) -> std::optional<Window> {
        if (shell.main && shell.main->window && shell.main->spec.label == label)
            return shell.main->record;
        return std::nullopt;
    };
    app.request_exit = request_exit;
    app.open_url = open_with_default_handler;
    app.on_menu_event = [&shell](std::function<void(const std::string&)> handler) {
        shell.onMenu = std::move(handler);
    };
    app.show_dialog = show_dialog;
    app.show_progress = show_update_progress;
    app.hide_progress = hide_update_progress;
    app.run_on_loop = on_loop_and_wait;
    return app;
}

// The running instance comes forward when the app is started again. Called
// on the hand-over thread: the window is reached on the loop.
void on_hand_over(HandOverRequest request) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            std::unique_ptr<HandOverRequest> handed(static_cast<HandOverRequest*>(data));
            Shell& shell = the_shell();
            if (shell.main && shell.main->window)
                come_forward(*shell.main, handed->token);
            return G_SOURCE_REMOVE;
        },
        new HandOverRequest(std::move(request)), nullptr);
}

struct Startup {
    App app;
    AppCfg cfg;
    std::shared_ptr<Desk> desk;
};

gboolean run_setup(gpointer data) {
    auto* startup = static_cast<Startup*>(data);
    SetupServices services;
    services.start_update_check = [startup](std::shared_ptr<Desk> desk) {
        start_update_check(startup->app, std::move(desk));
    };
    auto desk = setup_app(startup->app, startup->cfg, services);
    if (!desk) {
        std::cerr << "Failed to setup app: " << desk.error() << std::endl;
        std::exit(1);
    }
    startup->desk = *desk;
    Shell& shell = the_shell();
    shell.desk = startup->desk;
    auto grants = std::make_shared<const GrantTable>(resolve_grants(startup->cfg));
    shell.onGrant = [grants](const PageCall& call) {
        return check_grant(*grants, call.label, call.origin, call.name);
    };
    shell.onCall = [startup, grants](const PageCall& call) {
        return handle_page_call(*startup->desk, startup->app, *grants, call);
    };
    watch_page_process(shell, startup->desk, startup->app);
    if (auto configDir = startup->app.config_dir())
        show_start_notices(*configDir);
    return G_SOURCE_REMOVE;
}

} // namespace
} // namespace vh::shell

int main(int argc, char** argv) {
    using namespace vh;
    // Before anything opens the storage, and before this counts as a start.
    if (auto ending = finish_earlier_image()) {
        shell::answer_session_end(ending->sessionClient);
        return ending->status;
    }
    // The tests' sink, when they name its file; before anything it reports.
    shell::the_shell().observer = file_observer(process_env("VH_E2E_LOG").value_or(""));
    shell::log_start();
    // Meant for this start only: never inherited by what the app starts, a
    // restart included (it copies the environment below).
    static const ActivationTokens tokens =
        take_activation_tokens(process_env, [](const char* name) { unsetenv(name); });
    // Before the toolkit takes its options out: a restart passes them all on.
    remember_this_run(argc, argv);
    auto cfg = parse_app_config(embedded_app_config());
    if (!cfg) {
        std::cerr << "desktop/app.json: " << cfg.error() << std::endl;
        return 1;
    }
    // Answered without a window and without the single-instance lock.
    const CommandLineRequest request = read_command_line(this_run().args);
    switch (request.ask) {
    case CommandLineAsk::Version:
        std::cout << version_text(cfg->name, kAppVersion) << std::flush;
        return 0;
    case CommandLineAsk::Help:
        std::cout << help_text(std::filesystem::path(this_run().argv0).filename().string(),
                               kSelfUpdate)
                  << std::flush;
        return 0;
    case CommandLineAsk::CheckVersion:
        // The release tool's check, with this program's own version rule.
        if (auto valid = check_release_version(request.operand); !valid) {
            std::cerr << request.operand << ": " << valid.error() << std::endl;
            return 1;
        }
        return 0;
    case CommandLineAsk::CheckPayload:
    case CommandLineAsk::CheckEntry:
        // The release tool's checks, with this program's own caps and refusals.
        if (auto valid = request.ask == CommandLineAsk::CheckPayload
                             ? check_release_payload(request.operand, request.entry)
                             : check_release_entry(request.operand);
            !valid) {
            std::cerr << request.operand << ": " << valid.error() << std::endl;
            return 1;
        }
        return 0;
    case CommandLineAsk::Run:
        break;
    }
    shell::apply_renderer_choice();
    shell::keep_library_caches();
    shell::start_sandbox_check();

    // Building the app: the display, then the single-instance service.
    // The window's identity lets desktop shells match it to the desktop
    // entry: the Wayland app id is the program name (the entry's file name),
    // the X11 WM_CLASS class is the entry's StartupWMClass.
    g_set_prgname(kAppIdentifier);
    g_set_application_name(cfg->name.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "error while running Varnholt: cannot open the display" << std::endl;
        return 1;
    }
    gdk_set_program_class(shell::kWindowClass);
    auto configDir = user_config_dir(process_env);
    if (!configDir) {
        std::cerr << "error while running Varnholt: " << configDir.error() << std::endl;
        return 1;
    }
    // The lock belongs to the configuration folder; the socket may live in
    // this session's runtime folder.
    auto lockFolder = instance_lock_folder(*configDir);
    if (!lockFolder) {
        std::cerr << "error while running Varnholt: " << lockFolder.error() << std::endl;
        return 1;
    }
    auto folder = instance_folder(process_env("XDG_RUNTIME_DIR"), *configDir);
    if (!folder) {
        std::cerr << "error while running Varnholt: " << folder.error() << std::endl;
        return 1;
    }
    auto acquired = acquire_instance(*lockFolder, *folder);
    if (!acquired) {
        std::cerr << "error while running Varnholt: " << acquired.error() << std::endl;
        return 1;
    }
    if (!acquired->has_value()) {
        // Another instance runs: bring it forward and end.
        if (!hand_over(*lockFolder, 3000, shell::token_for_this_display(tokens)))
            shell::end_startup_of_lost_hand_over(tokens);
        return 0;
    }
    static InstanceLock lock = **acquired;
    shell::adopt_start_tokens(shell::the_shell(), tokens);
    // An update cut short by a crash or a kill left its partial file behind.
    remove_stale_update_files(this_run().executable);
    static HandOverService handOver;
    if (auto started = start_hand_over_service(handOver, lock, shell::on_hand_over); !started) {
        std::cerr << "error while running Varnholt: " << started.error() << std::endl;
        return 1;
    }
    shell::register_exit_cleanup(lock, handOver);

    shell::Shell& shell = shell::the_shell();
    shell.context = [] {
        gchar* data = g_build_filename(g_get_user_data_dir(), kAppIdentifier, nullptr);
        gchar* cache = g_build_filename(g_get_user_cache_dir(), kAppIdentifier, nullptr);
        WebKitWebsiteDataManager* manager = shell::new_website_data_manager(data, cache);
        gchar* cookies = g_build_filename(data, "cookies.sqlite", nullptr);
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(manager), cookies,
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        WebKitMemoryPressureSettings* memory = shell::page_memory_settings();
        auto* context =
            WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                            manager, "memory-pressure-settings", memory, nullptr));
        webkit_memory_pressure_settings_free(memory);
        g_object_unref(manager);
        g_free(cookies);
        g_free(cache);
        g_free(data);
        return context;
    }();
    shell::apply_sandbox_choice(shell.context);
    shell::guard_page_requests(shell.context, *cfg);
    shell::keep_game_storage(cfg->hosts);
    shell::register_schemes(shell, *cfg);
    shell::start_permissions(shell, *cfg, *configDir);
    shell::warm_up_network(shell, *cfg);

    static shell::Startup startup{shell::make_app(shell, *configDir), *cfg, nullptr};
    g_idle_add_full(G_PRIORITY_HIGH, shell::run_setup, &startup, nullptr);
    shell::close_on_signals(shell);
    shell::watch_session_end(shell);
    gtk_main();
    shell::end_downloads();
    // The update thread may be writing the new executable: what it wrote so
    // far goes, and it does not finish.
    abandon_installation();
    // No more hand-overs; the lock stays held until the storage is written.
    stop_hand_over_service(handOver);
    ::close(std::exchange(lock.listenFd, -1));
    ::unlink(lock.socketPath.c_str());
    std::vector<int> keep = shell::session_end_descriptors();
    keep.push_back(lock.lockFd);
    const std::string failed =
        end_after_web_storage({shell.exitStatus, shell::session_end_client()}, keep);
    std::cerr << "cannot wait for the web view's storage: " << failed << std::endl;
    release_instance(lock);
    return shell.exitStatus;
}
