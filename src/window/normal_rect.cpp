#include "window/normal_rect.hpp"

#include "window/actions.hpp"
#include "window/window_placement.hpp"
#include "window/window_store.hpp"

#include <mutex>
#include <optional>

namespace vh {

namespace {

// A frame that covers the whole work area of its monitor is, for all
// practical purposes, a maximized or full-screen one.
bool fills_work_area(Window& window, Point outer) {
    if (!window.outer_size || !window.work_area)
        return false;
    auto size = window.outer_size();
    auto area = window.work_area();
    if (!size || !area || area->width <= 0 || area->height <= 0)
        return false;
    constexpr double slack = 1;
    return outer.x <= area->x + slack && outer.y <= area->y + slack &&
           outer.x + size->width >= area->x + area->width - slack &&
           outer.y + size->height >= area->y + area->height - slack;
}

} // namespace

void remember_normal_rect(Desk& desk, Window& window) {
    if (window.is_full_screen().value_or(false) || window.is_maximized().value_or(false) ||
        window.is_minimized().value_or(false)) {
        // The state has caught up with the size: a held-back rectangle was
        // the maximized or full-screen one.
        std::lock_guard guard(desk.normalRectLock);
        desk.fillingRect.reset();
        return;
    }
    double scale = usable_scale(window.scale_factor().value_or(1.0));
    // No position where the desktop never tells it: the size alone is kept.
    auto position = window.outer_position();
    auto size = window.inner_size();
    if (!size)
        return;
    Rect rect{std::nullopt, std::nullopt, size->width / scale, size->height / scale};
    bool filling = false;
    if (position) {
        rect.x = position->x / scale;
        rect.y = position->y / scale;
        filling = fills_work_area(window, *position);
    }
    std::lock_guard guard(desk.normalRectLock);
    if (filling) {
        desk.fillingRect = rect;
    } else {
        desk.normalRect = rect;
        desk.fillingRect.reset();
    }
}

void handle_window_event(Desk& desk, Window& window, WindowEvent event) {
    switch (event) {
    case WindowEvent::Resized: {
        settle_start_mode(desk, window);
        remember_normal_rect(desk, window);
        bool minimized = window.is_minimized().value_or(false);
        (void)window.eval_script(minimized ? "window.__vhMin=true" : "window.__vhMin=false");
        break;
    }
    case WindowEvent::Moved:
        settle_start_mode(desk, window);
        remember_normal_rect(desk, window);
        break;
    case WindowEvent::CloseRequested:
        save_window_state(desk, window);
        break;
    case WindowEvent::FullScreenChanged:
        follow_full_screen(desk, window);
        break;
    case WindowEvent::Other:
        break;
    }
}

} // namespace vh
