// A logout, `kill` or Ctrl+C in a terminal ends the app the way the close box
// does: the window state is saved and the status is 0.
#include "shell/shell.hpp"

#include <csignal>
#include <glib-unix.h>
#include <iostream>

namespace vh::shell {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
guint sources[std::size(kSignals)] = {};

gboolean on_signal(gpointer data) {
    int received = GPOINTER_TO_INT(data);
    // From here on these signals have their default action, so a second
    // one ends the process at once even when the close itself is stuck.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] != received && sources[i])
            g_source_remove(sources[i]);
        sources[i] = 0;
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        sigaction(kSignals[i], &plain, nullptr);
    }
    const char* name = received == SIGTERM ? "SIGTERM" : received == SIGINT ? "SIGINT" : "SIGHUP";
    std::cerr << "closing on " << name << std::endl;
    end_downloads();
    close_main_window();
    return G_SOURCE_REMOVE;
}

} // namespace

void close_on_signals(Shell&) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sources[i] = g_unix_signal_add(kSignals[i], on_signal, GINT_TO_POINTER(kSignals[i]));
}

} // namespace vh::shell
