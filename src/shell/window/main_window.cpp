// The main window: a GtkWindow holding the (normally hidden) menu bar above
// the web view, and the update's progress strip over the top of the view.
#include "embedded.hpp"
#include "page/app_origin.hpp"
#include "policy/navigation.hpp"
#include "shell/shell.hpp"

#include <cmath>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#undef Status // Xlib spells it as a macro

namespace vh::shell {
namespace {

Status no_window() {
    return fail("the main window is gone");
}

// The main window's GdkWindow, once the window is realized.
Result<GdkWindow*> native_window(const MainWindow& main) {
    if (!main.window)
        return fail("the main window is gone");
    GdkWindow* native = gtk_widget_get_window(main.window);
    if (!native)
        return fail("the main window is not realized");
    return native;
}

// A Wayland window learns its new state and size from one configure of the
// compositor, but GTK delivers the size before the state event: read the
// state from the window there, or a maximized size would pass for a normal
// one.
bool has_state(const MainWindow& main, GdkWindowState flag) {
    GdkWindowState state = main.reported;
    if (on_wayland())
        if (auto native = native_window(main))
            state = gdk_window_get_state(*native);
    return (state & flag) != 0;
}

void set_window_icon(GtkWindow* window) {
    for (const embedded::File& file : embedded::launcher_files()) {
        if (file.path != "/icon.png")
            continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file.bytes.data()),
                                    file.bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
        }
        g_object_unref(loader);
    }
}

void paint_background(GtkWidget* window, const unsigned char rgba[4]) {
    char css[96];
    g_snprintf(css, sizeof css, "window { background-color: rgb(%u,%u,%u); }", rgba[0], rgba[1],
               rgba[2]);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

std::string request_uri(WebKitNavigationAction* action) {
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri ? uri : "";
}

constexpr const char* kHintWorld = "varnholt-main-frame";
constexpr const char* kHintKey = "varnholt-main-frame-hint";

// The page's last announced link click or form submission; it counts only
// for the very next navigation request, which is the one it started.
std::optional<MainFrameHint> take_hint(WebKitWebView* view) {
    auto* stored = static_cast<MainFrameHint*>(g_object_steal_data(G_OBJECT(view), kHintKey));
    if (!stored)
        return std::nullopt;
    std::optional<MainFrameHint> hint = std::move(*stored);
    delete stored;
    return hint;
}

void on_hint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* main = static_cast<MainWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!main->view || !jsc_value_is_string(value))
        return;
    gchar* text = jsc_value_to_string(value);
    std::optional<MainFrameHint> hint = parse_main_frame_hint(text ? text : "");
    g_free(text);
    if (!hint)
        return;
    g_object_set_data_full(G_OBJECT(main->view), kHintKey, new MainFrameHint(std::move(*hint)),
                           [](gpointer p) { delete static_cast<MainFrameHint*>(p); });
}

NavCause cause_of(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavCause::Link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return NavCause::Form;
    default:
        return NavCause::Other;
    }
}

// The new address of the main frame's document, after any redirects.
std::string response_uri(WebKitResponsePolicyDecision* decision) {
    const gchar* uri =
        webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decision));
    if (!uri)
        uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    return uri ? uri : "";
}

// A page's request for a new window counts only when the player asked for
// it (a click or a key), as browsers block pop-ups: a frame of another site
// must not open the browser, or move the window, by itself.
void new_window_request(MainWindow& main, WebKitNavigationAction* action) {
    if (main.spec.onNewWindow && webkit_navigation_action_is_user_gesture(action))
        main.spec.onNewWindow(main.record, request_uri(action));
}

// WebKitGTK asks about navigations of frames inside the page as well, and
// tells the main frame apart only in the response decision. So a navigation
// request goes to onNavigate when the page announced it (its own link click
// or form submission), otherwise to onAnyFrameNavigate; the main frame's new
// document then goes to onNavigate when its response arrives, before
// anything of it is shown. The price for unannounced ones (script
// navigations, redirects): a main-frame request to an address the window
// does not keep reaches that site once, and the page's own loads in flight
// are stopped, before it is cancelled.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* main = static_cast<MainWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        webkit_policy_decision_ignore(decision);
        new_window_request(*main,
                           webkit_navigation_policy_decision_get_navigation_action(navigation));
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const bool page = webkit_response_policy_decision_is_main_frame_main_resource(response);
        // The host form of the app origin is never shown from the network:
        // the page itself goes to the scheme form instead, a frame nowhere.
        if (auto local = app_scheme_form(response_uri(response))) {
            webkit_policy_decision_ignore(decision);
            if (page)
                webkit_web_view_load_uri(view, local->c_str());
            return TRUE;
        }
        if (!page || !main->spec.onNavigate ||
            main->spec.onNavigate(main->record, response_uri(response)))
            return FALSE; // the web view's own handling: show it, or download it
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    std::string uri = request_uri(action);
    std::optional<MainFrameHint> hint = take_hint(view);
    bool page = hint && hint_matches(*hint, uri, cause_of(action));
    const auto& hook = page ? main->spec.onNavigate : main->spec.onAnyFrameNavigate;
    bool allow = !hook || hook(main->record, uri);
    if (!allow) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The page's own link or form to the app origin's host form is taken to
    // the scheme form at once. Any other request for it (a frame's, a
    // script's, a redirect) is decided at its response or failure, where the
    // web view says whether it is the page: a frame must not move the window.
    if (auto local = app_scheme_form(uri); local && page) {
        webkit_policy_decision_ignore(decision);
        webkit_web_view_load_uri(view, local->c_str());
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

// A main-frame load that failed before its response (no such host, no
// connection, a refused certificate) never reached the response decision:
// it is decided here, so that an address the window does not keep goes to
// the browser or to nothing instead of an error page in the window.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                        gpointer data) {
    auto* main = static_cast<MainWindow*>(data);
    if (event != WEBKIT_LOAD_STARTED || !uri || !main->spec.onNavigate)
        return FALSE;
    // Cancelled by a policy decision (ours included) or by another load:
    // already decided, and the web view shows nothing for these.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    if (auto local = app_scheme_form(uri)) {
        webkit_web_view_load_uri(view, local->c_str());
        return TRUE;
    }
    return main->spec.onNavigate(main->record, uri) ? FALSE : TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    new_window_request(*static_cast<MainWindow*>(data), action);
    return nullptr; // never a second window
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* main = static_cast<MainWindow*>(data);
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)
        return;
    const gchar* uri = webkit_web_view_get_uri(view);
    if (main->spec.onPageLoad)
        main->spec.onPageLoad(main->record, uri ? uri : "");
}

void emit(MainWindow& main, WindowEvent event) {
    if (main.onEvent)
        main.onEvent(event);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* main = static_cast<MainWindow*>(data);
    main->reported = event->new_window_state;
    // A change of full screen the app did not ask for: the page's own (the
    // web view does it), or the window manager's.
    bool unasked = false;
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
        const bool full = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        unasked = main->pendingFullScreen != full;
        main->pendingFullScreen.reset();
    }
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
        main->pendingMaximized.reset();
    constexpr int sized =
        GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED;
    if (event->changed_mask & sized)
        emit(*main, WindowEvent::Resized);
    if (unasked)
        emit(*main, WindowEvent::FullScreenChanged);
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* main = static_cast<MainWindow*>(data);
    bool resized = event->width != main->lastWidth || event->height != main->lastHeight;
    bool moved = event->x != main->lastX || event->y != main->lastY;
    main->lastWidth = event->width;
    main->lastHeight = event->height;
    main->lastX = event->x;
    main->lastY = event->y;
    if (resized)
        emit(*main, WindowEvent::Resized);
    if (moved)
        emit(*main, WindowEvent::Moved);
    return FALSE;
}

// A window manager that takes the pointer or the keyboard (Alt+drag moves
// windows in openbox and xfwm4) ends a lone Alt. The page's own blur comes
// late or not at all for a short grab (the web view folds a focus change
// that is undone at once), and the page sees no button: tell it here, before
// the key release that follows the grab reaches it.
void end_lone_alt(MainWindow& main) {
    static constexpr const char* script = "dispatchEvent(new Event('vh-no-alt'))";
    if (main.view)
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(main.view), script, -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    end_lone_alt(*static_cast<MainWindow*>(data));
    return FALSE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    if (event->mode == GDK_CROSSING_GRAB)
        end_lone_alt(*static_cast<MainWindow*>(data));
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    emit(*static_cast<MainWindow*>(data), WindowEvent::CloseRequested);
    return FALSE; // the close goes ahead
}

void on_destroy(GtkWidget*, gpointer) {
    Shell& shell = the_shell();
    if (shell.main)
        shell.main->window = shell.main->view = shell.main->box = nullptr;
    // At once, not from an idle callback: after the page has been in its
    // own full screen, the web view crashes in a task it runs once the
    // window is gone.
    shell.exitStatus = 0;
    gtk_main_quit();
}

double scale_of(const MainWindow& main) {
    return gtk_widget_get_scale_factor(main.window);
}

Window make_record(MainWindow* main) {
    Window w;
    w.label = main->spec.label;
    w.is_full_screen = [main]() -> Result<bool> {
        if (!main->window)
            return fail("the main window is gone");
        return main->pendingFullScreen.value_or(has_state(*main, GDK_WINDOW_STATE_FULLSCREEN));
    };
    w.is_maximized = [main]() -> Result<bool> {
        if (!main->window)
            return fail("the main window is gone");
        return main->pendingMaximized.value_or(has_state(*main, GDK_WINDOW_STATE_MAXIMIZED));
    };
    w.is_minimized = [main]() -> Result<bool> {
        if (!main->window)
            return fail("the main window is gone");
        return has_state(*main, GDK_WINDOW_STATE_ICONIFIED);
    };
    w.set_full_screen = [main](bool on) -> Status {
        if (!main->window)
            return no_window();
        main->pendingFullScreen = on;
        if (on)
            gtk_window_fullscreen(GTK_WINDOW(main->window));
        else
            gtk_window_unfullscreen(GTK_WINDOW(main->window));
        return {};
    };
    w.maximize = [main]() -> Status {
        if (!main->window)
            return no_window();
        main->pendingMaximized = true;
        gtk_window_maximize(GTK_WINDOW(main->window));
        return {};
    };
    w.show = [main]() -> Status {
        if (!main->window)
            return no_window();
        gtk_widget_show(main->window);
        return {};
    };
    w.unminimize = [main]() -> Status {
        if (!main->window)
            return no_window();
        gtk_window_deiconify(GTK_WINDOW(main->window));
        return {};
    };
    w.focus = [main]() -> Status {
        if (!main->window)
            return no_window();
        GdkWindow* native = gtk_widget_get_window(main->window);
        guint32 stamp = GDK_CURRENT_TIME;
        if (native && GDK_IS_X11_WINDOW(native))
            stamp = gdk_x11_get_server_time(native);
        gtk_window_present_with_time(GTK_WINDOW(main->window), stamp);
        gtk_widget_grab_focus(main->view);
        return {};
    };
    w.set_title = [main](const std::string& title) -> Status {
        if (!main->window)
            return no_window();
        gtk_window_set_title(GTK_WINDOW(main->window), title.c_str());
        return {};
    };
    w.scale_factor = [main]() -> Result<double> {
        if (!main->window)
            return fail("the main window is gone");
        return scale_of(*main);
    };
    w.outer_position = [main]() -> Result<Point> {
        auto native = native_window(*main);
        if (!native)
            return std::unexpected(native.error());
        if (on_wayland())
            return fail("the compositor does not tell window positions");
        GdkRectangle frame;
        gdk_window_get_frame_extents(*native, &frame);
        double scale = scale_of(*main);
        return Point{frame.x * scale, frame.y * scale};
    };
    w.outer_size = [main]() -> Result<Extent> {
        auto native = native_window(*main);
        if (!native)
            return std::unexpected(native.error());
        GdkRectangle frame;
        gdk_window_get_frame_extents(*native, &frame);
        double scale = scale_of(*main);
        return Extent{frame.width * scale, frame.height * scale};
    };
    w.work_area = [main]() -> Result<Box> {
        auto native = native_window(*main);
        if (!native)
            return std::unexpected(native.error());
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gtk_widget_get_display(main->window), *native);
        if (!monitor)
            return fail("the window is on no monitor");
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        double scale = scale_of(*main);
        return Box{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
    };
    w.move = [main](Point outer) -> Status {
        if (!main->window)
            return no_window();
        // The default gravity puts the frame's corner there.
        double scale = scale_of(*main);
        gtk_window_move(GTK_WINDOW(main->window), static_cast<int>(std::lround(outer.x / scale)),
                        static_cast<int>(std::lround(outer.y / scale)));
        return {};
    };
    w.inner_size = [main]() -> Result<Extent> {
        if (!main->window)
            return fail("the main window is gone");
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(main->window), &width, &height);
        double scale = scale_of(*main);
        return Extent{width * scale, height * scale};
    };
    w.eval_script = [main](const std::string& script) -> Status {
        if (!main->view)
            return no_window();
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(main->view), script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return {};
    };
    w.navigate = [main](const std::string& url) -> Status {
        if (!main->view)
            return no_window();
        // The host form of the app origin is served by the scheme form only.
        std::string target = app_scheme_form(url).value_or(url);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(main->view), target.c_str());
        return {};
    };
    w.build_menu = [main](const MenuBar& model) { return build_menu_bar(*main, model); };
    w.install_menu = [main](std::shared_ptr<void> handle) {
        return install_menu_bar(*main, std::move(handle));
    };
    w.attach_menu = [main](bool shown) { return attach_menu_bar(*main, shown); };
    w.on_event = [main](std::function<void(WindowEvent)> handler) {
        main->onEvent = std::move(handler);
    };
    return w;
}

} // namespace

bool on_wayland() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
}

Result<Window> build_main_window(Shell& shell, const WindowSpec& spec) {
    if (shell.main)
        return fail("a window labelled " + spec.label + " already exists");
    auto main = std::make_unique<MainWindow>();
    main->spec = spec;

    // The bridge first, so that the page script finds it.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_bridge(*main, content);
    if (!spec.pageScript.empty()) {
        WebKitUserScript* script =
            webkit_user_script_new(spec.pageScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    WebKitUserScript* hints = webkit_user_script_new_for_world(
        std::string(main_frame_hint_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kHintWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, hints);
    webkit_user_script_unref(hints);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content, kMainFrameHintHandler, kHintWorld);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_user_agent(settings, spec.userAgent.c_str());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    main->view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "settings",
                                settings, "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    GdkRGBA background{spec.background[0] / 255.0, spec.background[1] / 255.0,
                       spec.background[2] / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(main->view), &background);

    main->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(main->window);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(spec.inner.width),
                                static_cast<int>(spec.inner.height));
    GdkGeometry limits{};
    limits.min_width = static_cast<int>(spec.minimum.width);
    limits.min_height = static_cast<int>(spec.minimum.height);
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (spec.position) {
        gtk_window_move(window, static_cast<int>(spec.position->x),
                        static_cast<int>(spec.position->y));
    } else {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    paint_background(main->window, spec.background);
    set_window_icon(window);
    gtk_window_set_role(window, spec.label.c_str());

    main->accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(window, main->accelerators);
    main->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), main->view);
    add_update_strip(*main, overlay);
    add_first_frame(*main, overlay);
    add_download_strip(*main, overlay);
    gtk_box_pack_end(GTK_BOX(main->box), overlay, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(main->window), main->box);
    gtk_widget_show_all(main->box);

    MainWindow* raw = main.get();
    g_signal_connect(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(main->view)),
                     "script-message-received::varnholtMainFrame", G_CALLBACK(on_hint), raw);
    g_signal_connect(main->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(main->view, "create", G_CALLBACK(on_create), raw);
    g_signal_connect(main->view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(main->view, "load-failed", G_CALLBACK(on_load_failed), raw);
    g_signal_connect(main->window, "window-state-event", G_CALLBACK(on_window_state), raw);
    g_signal_connect(main->window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(main->window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(main->window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    g_signal_connect(main->view, "leave-notify-event", G_CALLBACK(on_leave), raw);
    g_signal_connect(main->window, "destroy", G_CALLBACK(on_destroy), raw);
    use_start_token_on_map(*main);

    add_web_platform(*raw);
    main->record = make_record(raw);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(main->view), spec.url.c_str());
    start_page_log(*main);
    start_window_log(*main);
    shell.main = std::move(main);
    return shell.main->record;
}

} // namespace vh::shell
