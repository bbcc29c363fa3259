// Downloads of the game's pages: refused unless the player's click or the
// game's own document started them, saved into the Downloads folder under a
// free name, and told on a strip over the top of the game, like the update's,
// with a button that opens the folder.
#include "content/downloads.hpp"

#include "shell/shell.hpp"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <libsoup/soup.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vh::shell {
namespace {

// The strip stays this long after its last change.
constexpr guint kStripSeconds = 10;

// What a navigation request said about itself: the web view tells whether a
// click or a key started it only there, and a download it turns into comes
// with its address only.
struct Navigation {
    std::string address;
    bool clicked = false;
    gint64 at = 0; // monotonic microseconds
};

struct Downloads {
    GtkWidget* view = nullptr;
    std::deque<Navigation> recent; // the last few, newest last
    GtkWidget* strip = nullptr;    // a GtkRevealer
    GtkWidget* text = nullptr;
    GtkWidget* open = nullptr;
    std::string folder; // what the button opens
    guint hideSource = 0;
};

Downloads& downloads() {
    static Downloads state;
    return state;
}

// One download's own record, on its object.
struct Item {
    std::string name;        // the name it was saved under, once known
    std::string destination; // its path, once reserved
    bool refused = false;
    bool failed = false;
};

constexpr const char* kItemKey = "varnholt-download";

Item& item_of(WebKitDownload* download) {
    auto* item = static_cast<Item*>(g_object_get_data(G_OBJECT(download), kItemKey));
    if (!item) {
        item = new Item();
        g_object_set_data_full(G_OBJECT(download), kItemKey, item,
                               [](gpointer p) { delete static_cast<Item*>(p); });
    }
    return *item;
}

// --- For the tests' observer: each decision and each change of the strip.

void log_line(nlohmann::json line) {
    if (!observed())
        return;
    const Downloads& d = downloads();
    line["ms"] = g_get_monotonic_time() / 1000;
    if (line["op"] == "show" && d.strip) {
        line["text"] = gtk_label_get_text(GTK_LABEL(d.text));
        line["button"] =
            gtk_widget_get_visible(d.open) ? gtk_button_get_label(GTK_BUTTON(d.open)) : "";
    }
    observe(Seen::Download, std::move(line));
}

gboolean log_button(gpointer) {
    const Downloads& d = downloads();
    Shell& shell = the_shell();
    if (shell.main && shell.main->window) {
        if (auto rect = strip_button_rect(d.strip, d.open, shell.main->window)) {
            log_line({{"op", "button"}, {"rect", *rect}});
            return G_SOURCE_REMOVE;
        }
    }
    return gtk_revealer_get_reveal_child(GTK_REVEALER(d.strip)) ? G_SOURCE_CONTINUE
                                                                : G_SOURCE_REMOVE;
}

// --- The strip.

gboolean hide_strip(gpointer) {
    Downloads& d = downloads();
    d.hideSource = 0;
    gtk_revealer_set_reveal_child(GTK_REVEALER(d.strip), FALSE);
    log_line({{"op", "hide"}});
    return G_SOURCE_REMOVE;
}

void show_strip(const std::string& text, const std::string& folder) {
    Downloads& d = downloads();
    if (!d.strip)
        return;
    d.folder = folder;
    gtk_label_set_text(GTK_LABEL(d.text), text.c_str());
    gtk_button_set_label(GTK_BUTTON(d.open), download_open_folder_label(game_language()).c_str());
    gtk_widget_set_visible(d.open, !folder.empty());
    gtk_revealer_set_reveal_child(GTK_REVEALER(d.strip), TRUE);
    if (d.hideSource)
        g_source_remove(d.hideSource);
    d.hideSource = g_timeout_add_seconds(kStripSeconds, hide_strip, nullptr);
    log_line({{"op", "show"}});
    if (!folder.empty() && observed())
        g_timeout_add(50, log_button, nullptr);
}

void on_open(GtkButton*, gpointer) {
    Downloads& d = downloads();
    if (d.folder.empty())
        return;
    gchar* uri = g_filename_to_uri(d.folder.c_str(), nullptr, nullptr);
    if (!uri)
        return;
    const Status opened = open_with_default_handler(uri);
    log_line({{"op", "open"}, {"uri", uri}, {"ok", opened.has_value()}});
    if (!opened)
        std::cerr << "download: cannot open " << d.folder << ": " << opened.error() << std::endl;
    g_free(uri);
}

// --- Where a download goes.

std::filesystem::path folder_for_downloads() {
    const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::optional<std::filesystem::path> configured;
    if (special)
        configured = special;
    return downloads_folder(configured, g_get_home_dir());
}

// Reserves a free name in the folder by creating the file, so that two
// downloads of one name, or a file appearing meanwhile, are never written
// over; the web view then writes into the reserved file.
Result<std::filesystem::path> reserve(const std::filesystem::path& folder,
                                      const std::string& name) {
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0)
        return fail("cannot make " + folder.string() + ": " + g_strerror(errno));
    std::optional<std::filesystem::path> made;
    const auto taken = [&](std::string_view candidate) {
        const std::filesystem::path path = folder / std::string(candidate);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return true; // taken, or not to be written: the next name
        ::close(fd);
        made = path;
        return false;
    };
    if (!free_download_name(name, taken) || !made)
        return fail("no free name for " + name + " in " + folder.string());
    return *made;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    Item& item = item_of(download);
    const std::string name = safe_download_name(suggested ? suggested : "");
    log_line({{"op", "name"}, {"suggested", suggested ? suggested : ""}, {"name", name}});
    auto path = reserve(folder_for_downloads(), name);
    if (!path) {
        std::cerr << "download: " << path.error() << std::endl;
        item.name = name;
        webkit_download_cancel(download);
        return TRUE;
    }
    item.name = path->filename().string();
    item.destination = path->string();
    // Only over the file reserved for it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, item.destination.c_str());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    Item& item = item_of(download);
    if (item.refused)
        return;
    item.failed = true;
    std::cerr << "download: " << (item.name.empty() ? "a download" : item.name)
              << " failed: " << (error ? error->message : "unknown error") << std::endl;
    // What the web view left of it: the reserved file, or a part.
    if (!item.destination.empty())
        ::unlink(item.destination.c_str());
    log_line({{"op", "failed"}, {"name", item.name}});
    show_strip(download_failed_text(item.name, game_language()), "");
}

void on_finished(WebKitDownload* download, gpointer) {
    Item& item = item_of(download);
    if (item.refused || item.failed)
        return;
    const std::string folder = std::filesystem::path(item.destination).parent_path().string();
    log_line({{"op", "saved"}, {"path", item.destination}});
    show_strip(download_saved_text(item.name, folder, game_language()), folder);
}

// The address of the document that asked, as its request tells it.
std::optional<std::string> referrer(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* value = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

bool clicked(const std::string& address) {
    const Downloads& d = downloads();
    const gint64 now = g_get_monotonic_time();
    for (auto it = d.recent.rbegin(); it != d.recent.rend(); ++it)
        if (it->address == address && now - it->at < 10 * G_USEC_PER_SEC)
            return it->clicked;
    return false;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    Downloads& d = downloads();
    Item& item = item_of(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    DownloadAsk ask;
    ask.address = uri ? uri : "";
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (view && GTK_WIDGET(view) == d.view) {
        const char* page = webkit_web_view_get_uri(view);
        ask.page = page ? page : "";
    }
    ask.clicked = clicked(ask.address);
    ask.asker = referrer(request);
    const auto& desk = the_shell().desk;
    const bool save = desk && download_verdict(desk->cfg, ask) == DownloadVerdict::Save;
    log_line({{"op", save ? "started" : "refused"},
              {"address", ask.address},
              {"clicked", ask.clicked},
              {"asker", ask.asker.value_or("")}});
    if (!save) {
        item.refused = true;
        std::cerr << "download refused (no click, not the game's own page): " << ask.address
                  << std::endl;
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

// Runs before the window's own policy handler, which ends the emission.
gboolean note_navigation(WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    Downloads& d = downloads();
    d.recent.push_back({uri ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE,
                        g_get_monotonic_time()});
    while (d.recent.size() > 16)
        d.recent.pop_front();
    return FALSE;
}

} // namespace

void add_download_strip(MainWindow& main, GtkWidget* overlay) {
    Downloads& d = downloads();
    d.view = main.view;
    g_signal_connect(main.view, "decide-policy", G_CALLBACK(note_navigation), nullptr);
    // From the first page on: until the setup has run, every download is refused.
    static const gulong started = g_signal_connect(the_shell().context, "download-started",
                                                   G_CALLBACK(on_download_started), nullptr);
    (void)started;

    GtkWidget* row = new_strip_row();
    d.text = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(d.text), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(d.text), 0);
    d.open = new_strip_button(G_CALLBACK(on_open));
    gtk_box_pack_start(GTK_BOX(row), d.text, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(row), d.open, FALSE, FALSE, 0);
    d.strip = add_top_strip(overlay, row);
}

} // namespace vh::shell
