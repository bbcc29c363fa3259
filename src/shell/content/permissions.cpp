// The game's requests for the microphone, the camera, notifications and the
// location. WebKitGTK's permission requests do not say which frame asked,
// only which view: a request is taken as the page's own, by the address the
// view shows. That is sound because the web view itself refuses these to
// frames of another origin (camera, microphone and location are the page's
// own unless it delegates them with an iframe "allow" attribute; a frame's
// notification request is refused outright), before the app hears of it.
#include "policy/permissions.hpp"

#include "shell/shell.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace vh::shell {
namespace {

// The address of the page the view shows (its last committed load).
constexpr const char* kShownKey = "varnholt-shown-page";

struct Permissions {
    AppCfg cfg;
    std::filesystem::path file;
    // Requests waiting for the player, by site and kinds: one question
    // answers all of them.
    std::map<std::string, std::vector<WebKitPermissionRequest*>> waiting;
};

Permissions& permissions() {
    static Permissions state;
    return state;
}

// The kinds a request wants; none for those the web view answers itself
// (pointer lock, the clipboard, ...) and those never granted (the screen).
std::optional<std::vector<PermissionKind>> kinds_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        std::vector<PermissionKind> kinds;
        // Screen sharing is not offered: nothing asks the player for it.
        if (webkit_user_media_permission_is_for_display_device(media))
            return kinds;
        if (webkit_user_media_permission_is_for_audio_device(media))
            kinds.push_back(PermissionKind::Microphone);
        if (webkit_user_media_permission_is_for_video_device(media))
            kinds.push_back(PermissionKind::Camera);
        return kinds;
    }
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return std::vector{PermissionKind::Notifications};
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return std::vector{PermissionKind::Location};
    return std::nullopt;
}

void answer(WebKitPermissionRequest* request, bool allowed) {
    if (allowed)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
}

// For the tests' observer: every request and how it was decided.
void log_request(const char* page, const std::vector<PermissionKind>& kinds, const char* how) {
    if (!observed())
        return;
    nlohmann::json names = nlohmann::json::array();
    for (PermissionKind kind : kinds)
        names.push_back(permission_name(kind));
    observe(Seen::Permission,
            {{"op", "request"}, {"page", page ? page : ""}, {"kinds", names}, {"verdict", how}});
}

void ask(const std::string& site, const std::vector<PermissionKind>& kinds,
         WebKitPermissionRequest* request) {
    Permissions& state = permissions();
    std::string key = site;
    for (PermissionKind kind : kinds)
        key += " " + std::string(permission_name(kind));
    auto& group = state.waiting[key];
    group.push_back(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)));
    if (group.size() > 1)
        return; // asked already
    show_dialog(permission_question(game_language(), site, kinds),
                [key, site, kinds](bool allowed) {
                    Permissions& now = permissions();
                    // A question taken away with the window is no answer.
                    Shell& shell = the_shell();
                    if (shell.main && shell.main->window)
                        (void)save_permission_answer(now.file, site, kinds, allowed);
                    else
                        allowed = false;
                    auto requests = std::move(now.waiting[key]);
                    now.waiting.erase(key);
                    for (WebKitPermissionRequest* waiting : requests) {
                        answer(waiting, allowed);
                        g_object_unref(waiting);
                    }
                });
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    auto kinds = kinds_of(request);
    if (!kinds)
        return FALSE; // the web view's own answer, as before
    Permissions& state = permissions();
    // The view's address moves to a new page as soon as its load starts,
    // while the old page still runs: the asking page is the shown one, and
    // only while no load of another site is under way.
    const gchar* page = webkit_web_view_get_uri(view);
    std::string address = page ? page : "";
    const auto* shown =
        static_cast<const std::string*>(g_object_get_data(G_OBJECT(view), kShownKey));
    if (!shown || permission_site(state.cfg, *shown) != permission_site(state.cfg, address))
        address.clear();
    const PermissionVerdict verdict =
        permission_verdict(state.cfg, load_permission_answers(state.file), address, *kinds);
    log_request(page, *kinds,
                verdict == PermissionVerdict::Allow  ? "allow"
                : verdict == PermissionVerdict::Deny ? "deny"
                                                     : "ask");
    if (verdict == PermissionVerdict::Ask)
        ask(*permission_site(state.cfg, address), *kinds, request);
    else
        answer(request, verdict == PermissionVerdict::Allow);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    const gchar* uri = webkit_web_view_get_uri(view);
    g_object_set_data_full(G_OBJECT(view), kShownKey, new std::string(uri ? uri : ""),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
}

GList* origins(const std::vector<std::string>& sites) {
    GList* list = nullptr;
    for (const std::string& site : sites)
        list = g_list_prepend(list, webkit_security_origin_new_for_uri(site.c_str()));
    return list;
}

// The web view asks once, as its first web process starts, which sites
// already have an answer about notifications, so that the page sees it.
void on_initialize_notifications(WebKitWebContext* context, gpointer) {
    Permissions& state = permissions();
    PermissionAnswers answers = load_permission_answers(state.file);
    GList* allowed =
        origins(answered_sites(state.cfg, answers, PermissionKind::Notifications, true));
    GList* refused =
        origins(answered_sites(state.cfg, answers, PermissionKind::Notifications, false));
    webkit_web_context_initialize_notification_permissions(context, allowed, refused);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    g_list_free_full(refused, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

} // namespace

void start_permissions(Shell& shell, const AppCfg& cfg, const std::filesystem::path& configDir) {
    Permissions& state = permissions();
    state.cfg = cfg;
    state.file = configDir / kPermissionsFileName;
    g_signal_connect(shell.context, "initialize-notification-permissions",
                     G_CALLBACK(on_initialize_notifications), nullptr);
}

void add_web_platform(MainWindow& main) {
    WebKitWebView* view = WEBKIT_WEB_VIEW(main.view);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Voice chat: the microphone (through the permission above) and peer
    // connections, where the web view is built with them.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    watch_notifications(main);
}

} // namespace vh::shell
