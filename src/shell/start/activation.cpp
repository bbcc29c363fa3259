// Activation tokens in the shell: the start's own token ends the desktop's
// busy feedback when the main window appears, a hand-over's token lets the
// running window take the focus (compositors refuse it without one).
#include "shell/shell.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#undef Status // Xlib spells it as a macro

namespace vh::shell {

void adopt_start_tokens(Shell& shell, const ActivationTokens& tokens) {
    shell.startTokens = tokens;
    GdkDisplay* display = gdk_display_get_default();
    // The variable was taken out before the toolkit could read it: GTK sends
    // the X11 "remove" message for this id when the first window maps.
    if (tokens.x11 && display && GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_set_startup_notification_id(display, tokens.x11->c_str());
}

std::optional<std::string> token_for_this_display(const ActivationTokens& tokens) {
    return on_wayland() ? tokens.wayland : tokens.x11;
}

void end_startup_of_lost_hand_over(const ActivationTokens& tokens) {
    GdkDisplay* display = gdk_display_get_default();
    if (tokens.x11 && display && GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_broadcast_startup_message(display, "remove", "ID", tokens.x11->c_str(),
                                                  nullptr);
        gdk_display_flush(display);
    }
}

namespace {

// GTK 3 does not read XDG_ACTIVATION_TOKEN: the compositor learns that the
// window answers its launch when the window asks for the focus with it.
gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer) {
    Shell& shell = the_shell();
    if (auto token = std::exchange(shell.startTokens.wayland, std::nullopt);
        token && on_wayland()) {
        gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(widget),
                                                        token->c_str());
        gtk_window_present_with_time(GTK_WINDOW(widget), GDK_CURRENT_TIME);
    }
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), nullptr);
    return FALSE;
}

} // namespace

void use_start_token_on_map(MainWindow& main) {
    if (the_shell().startTokens.wayland && on_wayland())
        g_signal_connect(main.window, "map-event", G_CALLBACK(on_first_map), nullptr);
}

void come_forward(MainWindow& main, const std::optional<std::string>& token) {
    GtkWindow* window = GTK_WINDOW(main.window);
    gtk_window_deiconify(window);
    gtk_widget_show(main.window);
    GdkWindow* native = gtk_widget_get_window(main.window);
    guint32 stamp = GDK_CURRENT_TIME;
    if (native && GDK_IS_X11_WINDOW(native)) {
        if (token) {
            // Sets the window's user time and start-up id and sends the
            // launcher's "remove" (the window is mapped).
            gtk_window_set_startup_id(window, token->c_str());
            stamp = startup_id_time(*token).value_or(gdk_x11_get_server_time(native));
        } else {
            stamp = gdk_x11_get_server_time(native);
        }
    } else if (token && on_wayland()) {
        // Taken by the focus request below: xdg_activation_v1.activate.
        gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(main.window),
                                                        token->c_str());
    }
    gtk_window_present_with_time(window, stamp);
    if (main.view)
        gtk_widget_grab_focus(main.view);
}

} // namespace vh::shell
