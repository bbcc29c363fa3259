#pragma once
// The normal rectangle: the window's last size and position while it is
// neither maximized, full screen nor minimized, kept as the window changes
// so that closing it saves that rectangle, whatever mode it closes in.
#include "desk.hpp"
#include "window.hpp"

namespace vh {

void remember_normal_rect(Desk& desk, Window& window);

// Resized and Moved keep the rectangle (and settle the start mode); a close
// request saves the state.
void handle_window_event(Desk& desk, Window& window, WindowEvent event);

} // namespace vh
