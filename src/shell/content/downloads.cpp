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
#include <sys/stat.h>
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
    bool shownBytes = false; // the strip has shown data arriving
    DownloadStop stop = DownloadStop::None;
    bool refused = false;
    bool cancelledByPlayer = false;
    bool failed = false;
    bool ending = false; // the app ends: nothing more is shown
    StripId strip = 0;   // its progress, while it runs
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
    line["ms"] = g_get_monotonic_time() / 1000;
    observe(Seen::Download, std::move(line));
}

// Where a strip's button can be clicked, once it is in place and armed.
void log_button_when_placed(StripId strip, const char* which) {
    if (!observed())
        return;
    struct Wait {
        StripId strip;
        const char* which;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            const auto* wait = static_cast<const Wait*>(data);
            if (auto rect = strip_button_rect(wait->strip, 0)) {
                log_line({{"op", "button"}, {"which", wait->which}, {"rect", *rect}});
                return G_SOURCE_REMOVE;
            }
            return strip_exists(wait->strip) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Wait{strip, which}, [](gpointer data) { delete static_cast<Wait*>(data); });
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

// --- The strips: one per download while it runs, then one for its result.

void open_folder(const std::string& folder) {
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri)
        return;
    const Status opened = open_with_default_handler(uri);
    log_line({{"op", "open"}, {"uri", uri}, {"ok", opened.has_value()}});
    if (!opened)
        std::cerr << "download: cannot open " << folder << ": " << opened.error() << std::endl;
    g_free(uri);
}

void cancel_by_player(WebKitDownload* download) {
    Item& item = item_of(download);
    if (item.cancelledByPlayer || item.failed || !item.saved.empty())
        return;
    item.cancelledByPlayer = true;
    log_line({{"op", "cancel"}, {"name", item.name}});
    webkit_download_cancel(download);
}

// A result, or a refusal: it goes by itself, or when the player closes it.
void show_result_strip(const std::string& text, const std::string& folder) {
    std::vector<StripButton> buttons;
    if (!folder.empty())
        buttons.push_back({.label = download_open_folder_label(game_language()),
                           .clicked = [folder] { open_folder(folder); }});
    const StripId strip = add_strip({.kind = "download",
                                     .text = text,
                                     .buttons = std::move(buttons),
                                     .closed =
                                         [] {
                                             log_line({{"op", "hide"}});
                                         },
                                     .seconds = kResultSeconds,
                                     .ellipsize = PANGO_ELLIPSIZE_MIDDLE});
    log_line({{"op", "show"},
              {"text", text},
              {"button", folder.empty() ? "" : download_open_folder_label(game_language())}});
    if (!folder.empty())
        log_button_when_placed(strip, "open");
}

void show_progress(WebKitDownload* download, Item& item) {
    if (item.ending)
        return;
    const std::string lang = game_language();
    const std::string text = download_progress_text(item.name, item.received, item.expected, lang);
    std::optional<double> fraction;
    if (item.expected && *item.expected > 0)
        fraction = std::min(1.0, static_cast<double>(item.received) / *item.expected);
    if (!strip_exists(item.strip)) {
        std::shared_ptr<WebKitDownload> held(WEBKIT_DOWNLOAD(g_object_ref(download)),
                                             [](WebKitDownload* d) { g_object_unref(d); });
        // The bar and the button keep their places as the numbers change.
        item.strip = add_strip({.kind = "download",
                                .text = text,
                                .progress = true,
                                .buttons = {{.label = download_cancel_label(lang),
                                             .clicked = [held] { cancel_by_player(held.get()); }}},
                                .closed = nullptr,
                                .seconds = 0,
                                .ellipsize = PANGO_ELLIPSIZE_MIDDLE});
        log_button_when_placed(item.strip, "cancel");
    } else {
        set_strip_text(item.strip, text);
    }
    // Without a length the bar moves as data arrives, so a stall looks stalled.
    set_strip_progress(item.strip, fraction);
    item.shownAt = g_get_monotonic_time();
    item.shownBytes = item.received > 0;
    log_line({{"op", "progress"},
              {"text", text},
              {"received", item.received},
              {"cancel", download_cancel_label(lang)}});
}

// The download's end: its progress strip gives way to its result.
void show_result(Item& item, const std::string& text, const std::string& folder) {
    // Once the app ends, the strips may be gone with the window.
    if (item.ending)
        return;
    remove_strip(item.strip);
    item.strip = 0;
    show_result_strip(text, folder);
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
    // The first bytes at once, then every so often.
    if (!item.shownBytes || g_get_monotonic_time() - item.shownAt >= kProgressEveryUs)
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
    const std::filesystem::path folder = folder_for_downloads();
    // Onto another disk it is copied: that disk needs the room too.
    std::error_code error;
    const auto size = std::filesystem::file_size(item.work->path / item.name, error);
    struct stat there {};
    if (!error && ::stat(folder.c_str(), &there) == 0 &&
        static_cast<std::uint64_t>(there.st_dev) != item.work->device) {
        const auto free = free_disk_bytes(folder);
        if (free && download_stop(0, size, *free, downloads().maxBytes) == DownloadStop::NoRoom) {
            item.failed = true;
            log_line({{"op", "stop"}, {"name", item.name}, {"why", "disk"}, {"received", size}});
            forget_work(item);
            show_result(item,
                        download_stopped_text(item.name, DownloadStop::NoRoom, downloads().maxBytes,
                                              game_language()),
                        "");
            no_longer_running(download);
            return;
        }
    }
    auto* job = new Move{*item.work, item.name, folder, item.name, fail("not moved"), std::nullopt};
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
            show_result_strip(download_burst_text(game_language()), "");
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

void add_download_strip(MainWindow& main) {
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
