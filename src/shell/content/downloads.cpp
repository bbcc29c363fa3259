// Downloads of the game's pages: refused unless the player's click or the
// game's own document started them, a few per click at most, written into a
// private folder of the app's and moved into the Downloads folder under a
// free name once whole, within a size and the disk's free space, and shown
// while they run (with Cancel) and when they end on a strip over the top of
// the game, like the update's, with a button that opens the folder.
#include "content/downloads.hpp"

#include "content/download_files.hpp"
#include "shell/shell.hpp"

#include <algorithm>
#include <deque>
#include <iostream>
#include <libsoup/soup.h>
#include <mutex>
#include <vector>

namespace vh::shell {
namespace {

// A result stays this long.
constexpr guint kResultSeconds = 10;
// The strip follows a running download this often at most.
constexpr gint64 kProgressEveryUs = 200 * 1000;
// The disk is asked again after this much more has arrived.
constexpr std::uint64_t kDiskCheckEvery = 1u << 20;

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
    DownloadBurst burst;
    std::uint64_t maxBytes = 0;
    std::filesystem::path workParent; // the private folder the web view writes into
    std::filesystem::path journalFile;
    std::mutex journalLock; // the journal is also written by a copy's thread
    std::vector<OwnedEntry> journal;
    std::vector<WebKitDownload*> running; // each holds a reference
    GtkWidget* strip = nullptr;           // a GtkRevealer
    GtkWidget* rows = nullptr;            // one row per download, newest at the bottom
};

Downloads& downloads() {
    static Downloads state;
    return state;
}

// One download's own record, on its object.
struct Item {
    std::string name;        // as the page or server named it, cleaned
    std::string saved;       // the name it was saved under
    std::string destination; // its final path, once saved
    std::optional<OwnedEntry> work;
    std::optional<std::uint64_t> expected;
    std::uint64_t received = 0;
    std::uint64_t checkedAt = 0; // what had arrived at the last disk check
    gint64 shownAt = 0;
    DownloadStop stop = DownloadStop::None;
    bool refused = false;
    bool cancelledByPlayer = false;
    bool failed = false;
    bool ending = false; // the app ends: nothing more is shown
    GtkWidget* row = nullptr;
    GtkWidget* label = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* cancel = nullptr;
    GtkWidget* open = nullptr;
};

constexpr const char* kItemKey = "varnholt-download";
constexpr const char* kDownloadKey = "varnholt-download-of-row";
constexpr const char* kFolderKey = "varnholt-download-folder";

Item& item_of(WebKitDownload* download) {
    auto* item = static_cast<Item*>(g_object_get_data(G_OBJECT(download), kItemKey));
    if (!item) {
        item = new Item();
        g_object_set_data_full(G_OBJECT(download), kItemKey, item,
                               [](gpointer p) { delete static_cast<Item*>(p); });
    }
    return *item;
}

// --- For the end-to-end tests only: when VH_E2E_DOWNLOAD_LOG names a file,
// each decision and each change of the strip appends one JSON line.

const char* log_path() {
    static const char* path = g_getenv("VH_E2E_DOWNLOAD_LOG");
    return path && *path ? path : nullptr;
}

void log_line(nlohmann::json line) {
    if (!log_path())
        return;
    line["ms"] = g_get_monotonic_time() / 1000;
    append_test_log(log_path(), line.dump());
}

std::string visible_label(GtkWidget* button) {
    return gtk_widget_get_visible(button) ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

// Where a button can be clicked, once the strip has slid in.
void log_button_when_placed(GtkWidget* button, const char* which) {
    if (!log_path())
        return;
    struct Wait {
        GtkWidget* button;
        const char* which;
    };
    g_object_ref(button);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            auto* wait = static_cast<Wait*>(data);
            const Downloads& d = downloads();
            Shell& shell = the_shell();
            if (!gtk_widget_get_parent(wait->button) || !gtk_widget_get_visible(wait->button))
                return G_SOURCE_REMOVE; // its row is gone, or it is no longer offered
            if (shell.main && shell.main->window) {
                if (auto rect = strip_button_rect(d.strip, wait->button, shell.main->window)) {
                    log_line({{"op", "button"}, {"which", wait->which}, {"rect", *rect}});
                    return G_SOURCE_REMOVE;
                }
            }
            return G_SOURCE_CONTINUE;
        },
        new Wait{button, which},
        [](gpointer data) {
            auto* wait = static_cast<Wait*>(data);
            g_object_unref(wait->button);
            delete wait;
        });
}

// --- The journal of what downloads under way left on disk.

void save_journal(Downloads& d) {
    if (auto written = write_journal(d.journalFile, d.journal); !written)
        std::cerr << "download: " << written.error() << std::endl;
}

void journal_add(const OwnedEntry& entry) {
    Downloads& d = downloads();
    std::lock_guard hold(d.journalLock);
    d.journal.push_back(entry);
    save_journal(d);
}

void journal_drop(const OwnedEntry& entry) {
    Downloads& d = downloads();
    std::lock_guard hold(d.journalLock);
    std::erase(d.journal, entry);
    save_journal(d);
}

void forget_work(Item& item) {
    if (!item.work)
        return;
    remove_owned(*item.work);
    journal_drop(*item.work);
    item.work.reset();
}

// --- The strip: one row per download.

void drop_row(GtkWidget* row) {
    Downloads& d = downloads();
    gtk_widget_destroy(row);
    GList* left = gtk_container_get_children(GTK_CONTAINER(d.rows));
    if (!left) {
        gtk_revealer_set_reveal_child(GTK_REVEALER(d.strip), FALSE);
        log_line({{"op", "hide"}});
    }
    g_list_free(left);
}

void drop_row_later(GtkWidget* row) {
    g_object_ref(row);
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kResultSeconds,
        [](gpointer data) -> gboolean {
            auto* shown = static_cast<GtkWidget*>(data);
            if (gtk_widget_get_parent(shown))
                drop_row(shown);
            return G_SOURCE_REMOVE;
        },
        row, g_object_unref);
}

void on_open(GtkButton* button, gpointer) {
    const auto* folder = static_cast<const char*>(g_object_get_data(G_OBJECT(button), kFolderKey));
    if (!folder || !*folder)
        return;
    gchar* uri = g_filename_to_uri(folder, nullptr, nullptr);
    if (!uri)
        return;
    const Status opened = open_with_default_handler(uri);
    log_line({{"op", "open"}, {"uri", uri}, {"ok", opened.has_value()}});
    if (!opened)
        std::cerr << "download: cannot open " << folder << ": " << opened.error() << std::endl;
    g_free(uri);
}

void on_cancel(GtkButton* button, gpointer) {
    auto* download =
        static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(button), kDownloadKey));
    if (!download)
        return;
    Item& item = item_of(download);
    if (item.cancelledByPlayer || item.failed || !item.saved.empty())
        return;
    item.cancelledByPlayer = true;
    log_line({{"op", "cancel"}, {"name", item.name}});
    webkit_download_cancel(download);
}

struct Row {
    GtkWidget* row;
    GtkWidget* label;
    GtkWidget* bar;
    GtkWidget* cancel;
    GtkWidget* open;
};

Row new_row() {
    Downloads& d = downloads();
    Row r{};
    r.row = new_strip_row();
    r.label = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(r.label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(r.label), 0);
    // The bar and the buttons keep their places as the numbers change.
    r.bar = gtk_progress_bar_new();
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(r.bar), 0.08);
    gtk_widget_set_valign(r.bar, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(r.bar, 160, -1);
    r.cancel = new_strip_button(G_CALLBACK(on_cancel));
    r.open = new_strip_button(G_CALLBACK(on_open));
    gtk_box_pack_start(GTK_BOX(r.row), r.label, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(r.row), r.open, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(r.row), r.cancel, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(r.row), r.bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(d.rows), r.row, FALSE, FALSE, 0);
    gtk_widget_show_all(r.row);
    gtk_widget_set_no_show_all(r.bar, TRUE);
    gtk_widget_set_no_show_all(r.cancel, TRUE);
    gtk_widget_set_no_show_all(r.open, TRUE);
    gtk_revealer_set_reveal_child(GTK_REVEALER(d.strip), TRUE);
    return r;
}

// A row that only says something (a refusal of the web view's or ours).
void show_note(const std::string& text) {
    Row r = new_row();
    gtk_label_set_text(GTK_LABEL(r.label), text.c_str());
    gtk_widget_hide(r.bar);
    gtk_widget_hide(r.cancel);
    gtk_widget_hide(r.open);
    log_line({{"op", "show"}, {"text", text}, {"button", ""}});
    drop_row_later(r.row);
}

void show_progress(WebKitDownload* download, Item& item) {
    if (item.ending)
        return;
    const std::string lang = game_language();
    if (!item.row) {
        Row r = new_row();
        item.row = r.row;
        item.label = r.label;
        item.bar = r.bar;
        item.cancel = r.cancel;
        item.open = r.open;
        g_object_set_data_full(G_OBJECT(item.cancel), kDownloadKey, g_object_ref(download),
                               g_object_unref);
        gtk_button_set_label(GTK_BUTTON(item.cancel), download_cancel_label(lang).c_str());
        gtk_widget_show(item.bar);
        gtk_widget_show(item.cancel);
        gtk_widget_hide(item.open);
        log_button_when_placed(item.cancel, "cancel");
    }
    item.shownAt = g_get_monotonic_time();
    const std::string text = download_progress_text(item.name, item.received, item.expected, lang);
    gtk_label_set_text(GTK_LABEL(item.label), text.c_str());
    GtkProgressBar* bar = GTK_PROGRESS_BAR(item.bar);
    if (item.expected && *item.expected > 0)
        gtk_progress_bar_set_fraction(
            bar, std::min(1.0, static_cast<double>(item.received) / *item.expected));
    else
        gtk_progress_bar_pulse(bar); // moves as data arrives, so a stall looks stalled
    log_line({{"op", "progress"},
              {"text", text},
              {"received", item.received},
              {"cancel", visible_label(item.cancel)}});
}

// The download's end on its row (a new row when it never had one).
void show_result(Item& item, const std::string& text, const std::string& folder) {
    if (item.ending)
        return;
    if (!item.row) {
        Row r = new_row();
        item.row = r.row;
        item.label = r.label;
        item.bar = r.bar;
        item.cancel = r.cancel;
        item.open = r.open;
    }
    gtk_label_set_text(GTK_LABEL(item.label), text.c_str());
    gtk_widget_hide(item.bar);
    gtk_widget_hide(item.cancel);
    g_object_set_data_full(G_OBJECT(item.open), kFolderKey, g_strdup(folder.c_str()), g_free);
    gtk_button_set_label(GTK_BUTTON(item.open),
                         download_open_folder_label(game_language()).c_str());
    gtk_widget_set_visible(item.open, !folder.empty());
    log_line({{"op", "show"}, {"text", text}, {"button", visible_label(item.open)}});
    if (!folder.empty())
        log_button_when_placed(item.open, "open");
    drop_row_later(item.row);
}

// --- Where a download goes.

std::filesystem::path folder_for_downloads() {
    const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::optional<std::filesystem::path> configured;
    if (special)
        configured = special;
    return downloads_folder(configured, g_get_home_dir());
}

void stop_download(WebKitDownload* download, Item& item, DownloadStop stop) {
    item.stop = stop;
    log_line({{"op", "stop"},
              {"name", item.name},
              {"why", stop == DownloadStop::TooLarge ? "size" : "disk"},
              {"received", item.received}});
    webkit_download_cancel(download);
}

// Whether the download may go on: its size, and the free space of the disk
// it is written to.
DownloadStop check_limits(Item& item) {
    const Downloads& d = downloads();
    if (item.received > d.maxBytes || (item.expected && *item.expected > d.maxBytes))
        return DownloadStop::TooLarge;
    const std::filesystem::path& disk = item.work ? item.work->path : d.workParent;
    const auto free = free_disk_bytes(disk);
    item.checkedAt = item.received;
    return free ? download_stop(item.received, item.expected, *free, d.maxBytes)
                : DownloadStop::None;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    Downloads& d = downloads();
    Item& item = item_of(download);
    item.name = safe_download_name(suggested ? suggested : "");
    log_line({{"op", "name"}, {"suggested", suggested ? suggested : ""}, {"name", item.name}});
    if (WebKitURIResponse* response = webkit_download_get_response(download)) {
        if (const guint64 length = webkit_uri_response_get_content_length(response))
            item.expected = length;
    }
    if (const DownloadStop stop = check_limits(item); stop != DownloadStop::None) {
        stop_download(download, item, stop);
        return TRUE;
    }
    auto work = make_work_folder(d.workParent);
    if (!work) {
        std::cerr << "download: " << work.error() << std::endl;
        webkit_download_cancel(download);
        return TRUE;
    }
    // Recorded before the web view writes anything there.
    journal_add(*work);
    item.work = *work;
    // A folder of its own, fresh and private: nothing else is there.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, (work->path / item.name).c_str());
    show_progress(download, item);
    return TRUE;
}

void on_received_data(WebKitDownload* download, guint64, gpointer) {
    Item& item = item_of(download);
    if (item.stop != DownloadStop::None || item.cancelledByPlayer || item.ending)
        return;
    item.received = webkit_download_get_received_data_length(download);
    if (item.received > downloads().maxBytes || item.received - item.checkedAt >= kDiskCheckEvery) {
        if (const DownloadStop stop = check_limits(item); stop != DownloadStop::None) {
            stop_download(download, item, stop);
            return;
        }
    }
    if (g_get_monotonic_time() - item.shownAt >= kProgressEveryUs)
        show_progress(download, item);
}

void no_longer_running(WebKitDownload* download) {
    Downloads& d = downloads();
    auto at = std::ranges::find(d.running, download);
    if (at != d.running.end()) {
        d.running.erase(at);
        g_object_unref(download);
    }
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    Item& item = item_of(download);
    if (item.refused)
        return;
    item.failed = true;
    // What the web view left of it: its part file, in the download's folder.
    forget_work(item);
    const std::string lang = game_language();
    std::string text;
    if (item.stop != DownloadStop::None) {
        text = download_stopped_text(item.name, item.stop, downloads().maxBytes, lang);
    } else if (item.cancelledByPlayer) {
        text = download_cancelled_text(item.name, lang);
    } else {
        std::cerr << "download: " << (item.name.empty() ? "a download" : item.name)
                  << " failed: " << (error ? error->message : "unknown error") << std::endl;
        text = download_failed_text(item.name, lang);
    }
    log_line({{"op", "failed"}, {"name", item.name}});
    show_result(item, text, "");
}

// Into the Downloads folder, on a thread of its own: another disk means a
// copy.
struct Move {
    OwnedEntry work;
    std::string file;
    std::filesystem::path folder;
    std::string name;
    Result<std::string> moved = fail("not moved");
    std::optional<OwnedEntry> copy;
};

void on_moved(GObject*, GAsyncResult* result, gpointer data) {
    auto* download = static_cast<WebKitDownload*>(data);
    auto* move = static_cast<Move*>(g_task_propagate_pointer(G_TASK(result), nullptr));
    Item& item = item_of(download);
    if (move->copy)
        journal_drop(*move->copy);
    forget_work(item);
    if (move->moved) {
        item.saved = *move->moved;
        item.destination = (move->folder / item.saved).string();
        log_line({{"op", "saved"}, {"path", item.destination}});
        show_result(item, download_saved_text(item.saved, move->folder.string(), game_language()),
                    move->folder.string());
    } else {
        item.failed = true;
        std::cerr << "download: " << move->moved.error() << std::endl;
        log_line({{"op", "failed"}, {"name", item.name}});
        show_result(item, download_failed_text(item.name, game_language()), "");
    }
    delete move;
    no_longer_running(download);
    g_object_unref(download);
}

void on_finished(WebKitDownload* download, gpointer) {
    Item& item = item_of(download);
    if (item.refused || item.failed || !item.work || item.ending) {
        no_longer_running(download);
        return;
    }
    auto* job = new Move{*item.work, item.name,         folder_for_downloads(),
                         item.name,  fail("not moved"), std::nullopt};
    GTask* moving = g_task_new(nullptr, nullptr, on_moved, g_object_ref(download));
    g_task_set_task_data(moving, job, nullptr);
    g_task_run_in_thread(moving, [](GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* move = static_cast<Move*>(data);
        move->moved = move_into_downloads(move->work, move->file, move->folder, move->name,
                                          [move](const OwnedEntry& copy) {
                                              move->copy = copy;
                                              journal_add(copy);
                                          });
        g_task_return_pointer(task, move, nullptr);
    });
    g_object_unref(moving);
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

void refuse(WebKitDownload* download, Item& item, const char* why) {
    item.refused = true;
    std::cerr << "download refused (" << why
              << "): " << webkit_uri_request_get_uri(webkit_download_get_request(download))
              << std::endl;
    webkit_download_cancel(download);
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
    const BurstStep step = save ? download_burst_step(desk->cfg, ask, d.burst) : BurstStep::Refuse;
    log_line({{"op", save && step == BurstStep::Admit ? "started" : "refused"},
              {"address", ask.address},
              {"clicked", ask.clicked},
              {"asker", ask.asker.value_or("")},
              {"why", !save                      ? "verdict"
                      : step == BurstStep::Admit ? ""
                                                 : "burst"}});
    if (!save) {
        refuse(download, item, "no click, not the game's own page");
        return;
    }
    if (step != BurstStep::Admit) {
        refuse(download, item, "more than a click's few");
        if (step == BurstStep::RefuseFirst)
            show_note(download_burst_text(game_language()));
        return;
    }
    d.running.push_back(download);
    g_object_ref(download);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), nullptr);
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

// A real click or key of the player's into the game: a new gesture.
gboolean note_input(GtkWidget*, GdkEvent*, gpointer) {
    download_burst_input(downloads().burst);
    return FALSE;
}

} // namespace

void add_download_strip(MainWindow& main, GtkWidget* overlay) {
    Downloads& d = downloads();
    d.view = main.view;
    d.maxBytes = download_max_bytes(g_getenv("VARNHOLT_DOWNLOAD_MAX_MB"));
    const std::filesystem::path data =
        std::filesystem::path(g_get_user_data_dir()) / kAppIdentifier;
    d.workParent = data / "downloads";
    d.journalFile = data / "downloads.json";
    g_mkdir_with_parents(d.workParent.c_str(), 0700);
    // What an earlier run, ended without its cleanup, left of its downloads.
    sweep_journal(d.journalFile);

    g_signal_connect(main.view, "decide-policy", G_CALLBACK(note_navigation), nullptr);
    // Before the web view's own handlers.
    g_signal_connect(main.view, "button-press-event", G_CALLBACK(note_input), nullptr);
    g_signal_connect(main.window, "key-press-event", G_CALLBACK(note_input), nullptr);
    // From the first page on: until the setup has run, every download is refused.
    static const gulong started = g_signal_connect(the_shell().context, "download-started",
                                                   G_CALLBACK(on_download_started), nullptr);
    (void)started;

    d.rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    d.strip = add_top_strip(overlay, d.rows);
}

void end_downloads() {
    Downloads& d = downloads();
    for (WebKitDownload* download : d.running) {
        item_of(download).ending = true;
        webkit_download_cancel(download);
    }
    // Whatever the web view's process still does (it may end by the same
    // signal), nothing of these downloads stays.
    std::lock_guard hold(d.journalLock);
    for (const auto& entry : d.journal)
        remove_owned(entry);
    d.journal.clear();
    save_journal(d);
}

} // namespace vh::shell
