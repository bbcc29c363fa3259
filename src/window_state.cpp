#include "window_state.hpp"

#include "actions.hpp"
#include "strict_json.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vh {

namespace {

WinState fallback_state() {
    return WinState{};
}

// Only a regular file of at most this size is read as the state file; a
// FIFO, a device or anything larger is invalid like text that does not parse.
constexpr std::size_t kMaxStateFileBytes = 1024 * 1024;

Result<std::string> read_file(const std::filesystem::path& path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > kMaxStateFileBytes) {
        ::close(fd);
        return fail("not a regular file of at most 1 MiB");
    }
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
        ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int error = errno;
            ::close(fd);
            return fail(std::strerror(error));
        }
        if (got == 0)
            break;
        text.append(chunk.data(), static_cast<std::size_t>(got));
        if (text.size() > kMaxStateFileBytes) { // grew while being read
            ::close(fd);
            return fail("larger than 1 MiB");
        }
    }
    ::close(fd);
    return text;
}

// Reads the members of the state file into `state`; false when the
// document is not one well-formed object of the right member types.
bool read_members(std::string_view text, WinState& state, std::string& lang) {
    // The JSON reader skips a byte-order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF"))
        return false;
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object())
        return false;
    const Json& doc = *parsed;

    auto number = [&doc](const char* key, std::optional<double>& out) {
        auto found = doc.find(key);
        if (found == doc.end() || found->is_null())
            return true;
        if (!found->is_number())
            return false;
        out = found->get<double>();
        return true;
    };
    auto boolean = [&doc](const char* key, bool& out) {
        auto found = doc.find(key);
        if (found == doc.end())
            return true;
        if (!found->is_boolean())
            return false;
        out = found->get<bool>();
        return true;
    };
    auto string = [&doc](const char* key, std::string& out) {
        auto found = doc.find(key);
        if (found == doc.end())
            return true;
        if (!found->is_string())
            return false;
        out = found->get<std::string>();
        return true;
    };
    return number("x", state.x) && number("y", state.y) && number("width", state.width) &&
           number("height", state.height) && boolean("maximized", state.maximized) &&
           boolean("fullscreen", state.fullscreen) && boolean("startFull", state.startFull) &&
           string("lang", lang);
}

bool present_finite(const std::optional<double>& value) {
    return value && std::isfinite(*value);
}

// A monitor or a shell that gives no usable scale (not finite, not positive)
// has given none: 1.
double usable_scale(double scale) {
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

Box logical(const Monitor& monitor) {
    double scale = usable_scale(monitor.scale);
    return Box{monitor.x / scale, monitor.y / scale, monitor.width / scale, monitor.height / scale};
}

// The monitor whose area holds the saved top-left corner closely enough
// that the title bar can be reached.
std::optional<Box> monitor_of_position(double x, double y, const std::vector<Monitor>& monitors) {
    for (const Monitor& monitor : monitors) {
        Box m = logical(monitor);
        if (m.x - 80 < x && x < m.x + m.width - 80 && m.y - 10 <= y && y < m.y + m.height - 40)
            return m;
    }
    return std::nullopt;
}

bool position_on_a_monitor(double x, double y, const std::vector<Monitor>& monitors) {
    return monitor_of_position(x, y, monitors).has_value();
}

std::vector<Monitor> list_monitors(App& app) {
    if (!app.monitors)
        return {};
    auto listed = app.monitors();
    return listed ? std::move(*listed) : std::vector<Monitor>{};
}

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

// The shortest text that reads back to the same double, laid out as
// decimal digits with a fractional part (1280.0, 0.001234) unless the
// exponent is far out (1e21, 1.5e-7). Non-finite values have no JSON form.
std::string format_number(double value) {
    if (!std::isfinite(value))
        return "null";
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific);
    std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t mark = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, mark))
        if (c != '.')
            digits += c;
    int exponent = 0;
    std::string_view exp = sci.substr(mark + 1);
    if (exp.front() == '+')
        exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), exponent);

    // value = 0.<digits> * 10^point
    int length = static_cast<int>(digits.size());
    int point = exponent + 1;
    if (length <= point && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (-5 < point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

std::string format_optional(const std::optional<double>& value) {
    return value ? format_number(*value) : "null";
}

long system_write(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}
int system_sync(int fd) {
    return ::fsync(fd);
}
int system_rename(const char* from, const char* to) {
    return ::rename(from, to);
}

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

std::string normalize_lang(std::string_view text) {
    return text == "en" ? "en" : "th";
}

WinState load_window_state(const std::filesystem::path& stateFile, const AppCfg& cfg, App& app) {
    auto text = read_file(stateFile);
    if (!text)
        return fallback_state();
    WinState state;
    std::string lang;
    if (!read_members(*text, state, lang))
        return fallback_state();
    state.lang = normalize_lang(lang);

    if (present_finite(state.width) && present_finite(state.height)) {
        state.width = std::max(*state.width, cfg.window.minWidth);
        state.height = std::max(*state.height, cfg.window.minHeight);
        if (!present_finite(state.x))
            state.x.reset();
        if (!present_finite(state.y))
            state.y.reset();
    } else {
        state.x.reset();
        state.y.reset();
        state.width.reset();
        state.height.reset();
        state.maximized = false;
        state.fullscreen = false;
    }

    // Where the desktop keeps positions to itself, the saved one is neither
    // checked nor used, only kept for the next desktop that has them.
    if (state.x && state.y && sees_positions(app)) {
        std::vector<Monitor> monitors = list_monitors(app);
        if (!position_on_a_monitor(*state.x, *state.y, monitors)) {
            state.x.reset();
            state.y.reset();
        }
    }
    return state;
}

std::string serialize_window_state(const WinState& state) {
    std::string out = "{\"x\":" + format_optional(state.x);
    out += ",\"y\":" + format_optional(state.y);
    out += ",\"width\":" + format_optional(state.width);
    out += ",\"height\":" + format_optional(state.height);
    out += std::string(",\"maximized\":") + (state.maximized ? "true" : "false");
    out += std::string(",\"fullscreen\":") + (state.fullscreen ? "true" : "false");
    out += std::string(",\"startFull\":") + (state.startFull ? "true" : "false");
    out += ",\"lang\":" + Json(state.lang).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '}';
    return out;
}

Status replace_file(const std::filesystem::path& path, std::string_view bytes, const FileIo& io) {
    auto write = io.write ? io.write : system_write;
    auto sync = io.sync ? io.sync : system_sync;
    auto rename = io.rename ? io.rename : system_rename;

    // One fixed sibling name: saves are serialised by the caller. Whatever
    // has that name (a file left by a crash, a planted link) is removed, and
    // the temporary file is always a new one of our own: never written
    // through a link into another file.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(errno_text("open"));
    auto abandon = [&](std::string message) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(std::move(message));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        long wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return abandon(errno_text("write"));
        done += static_cast<std::size_t>(wrote);
    }
    if (sync(fd) != 0)
        return abandon(errno_text("fsync"));
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        return fail(errno_text("close"));
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        std::string message = errno_text("rename");
        ::unlink(temporary.c_str());
        return fail(message);
    }
    // Make the rename itself durable; the new content is complete either way.
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

bool sees_positions(App& app) {
    return !app.sees_positions || app.sees_positions();
}

Placement place_window(const WinState& loaded, const AppCfg& cfg, App& app) {
    Placement placement;
    bool sized = loaded.width && loaded.height;
    placement.inner =
        sized ? Extent{*loaded.width, *loaded.height} : Extent{cfg.window.width, cfg.window.height};
    if (!sees_positions(app))
        return placement; // nothing to fit against: the compositor places it
    if (loaded.x && loaded.y)
        placement.position = Point{*loaded.x, *loaded.y};

    std::vector<Monitor> monitors = list_monitors(app);
    std::optional<Box> target;
    if (placement.position) {
        target = monitor_of_position(placement.position->x, placement.position->y, monitors);
    } else {
        // Centred on a monitor the window system picks: fit the smallest.
        for (const Monitor& monitor : monitors) {
            Box m = logical(monitor);
            if (!target || m.width * m.height < target->width * target->height)
                target = m;
        }
    }
    if (!target || target->width <= 0 || target->height <= 0)
        return placement;
    // The frame is not known before the window is shown: leave room for a
    // usual one (borders, a title bar).
    constexpr double frameWidth = 10, frameHeight = 40;
    Extent& inner = placement.inner;
    inner.width = std::max(std::min(inner.width, target->width - frameWidth), cfg.window.minWidth);
    inner.height =
        std::max(std::min(inner.height, target->height - frameHeight), cfg.window.minHeight);
    if (placement.position) {
        Point& at = placement.position.value();
        at.x = std::max(std::min(at.x, target->x + target->width - frameWidth - inner.width),
                        target->x);
        at.y = std::max(std::min(at.y, target->y + target->height - frameHeight - inner.height),
                        target->y);
    }
    return placement;
}

void note_start_mode(Desk& desk, const WinState& loaded, const Placement& placement) {
    bool full = loaded.fullscreen || loaded.startFull;
    std::lock_guard guard(desk.normalRectLock);
    desk.startPending = full || loaded.maximized;
    desk.startMaximized = full && loaded.maximized;
    desk.startPosition = placement.position;
}

void settle_start_mode(Desk& desk, Window& window) {
    std::optional<Point> position;
    bool maximizeAgain = false;
    {
        std::lock_guard guard(desk.normalRectLock);
        if (!desk.startPending)
            return;
        position = desk.startPosition;
        maximizeAgain = desk.startMaximized;
    }
    if (window.is_full_screen().value_or(false) || window.is_minimized().value_or(false))
        return;
    bool maximized = window.is_maximized().value_or(false);
    if (maximizeAgain) {
        // Out of full screen: back to the maximized window it was saved as.
        {
            std::lock_guard guard(desk.normalRectLock);
            desk.startMaximized = false;
        }
        if (!maximized) {
            (void)window.maximize();
            return;
        }
    }
    if (maximized)
        return;
    {
        std::lock_guard guard(desk.normalRectLock);
        desk.startPending = false;
    }
    if (!position || !window.move)
        return;
    double scale = usable_scale(window.scale_factor().value_or(1.0));
    auto now = window.outer_position();
    if (!now)
        return;
    constexpr double slack = 1;
    if (std::abs(now->x / scale - position->x) > slack ||
        std::abs(now->y / scale - position->y) > slack)
        (void)window.move(Point{position->x * scale, position->y * scale});
}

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

void save_window_state(Desk& desk, Window& window, const FileIo& io) {
    std::lock_guard win(desk.winLock);
    desk.win.fullscreen = window.is_full_screen().value_or(false);
    desk.win.maximized = window.is_maximized().value_or(false);
    {
        std::lock_guard rect(desk.normalRectLock);
        // Still normal at the save: the window really is that big.
        if (desk.fillingRect && !desk.win.fullscreen && !desk.win.maximized) {
            desk.normalRect = desk.fillingRect;
            desk.fillingRect.reset();
        }
        if (desk.normalRect) {
            // A position the window never told stays as it was.
            if (desk.normalRect->x && desk.normalRect->y) {
                desk.win.x = desk.normalRect->x;
                desk.win.y = desk.normalRect->y;
            }
            desk.win.width = desk.normalRect->width;
            desk.win.height = desk.normalRect->height;
        }
    }
    std::error_code ignored;
    std::filesystem::create_directories(desk.stateFile.parent_path(), ignored);
    (void)replace_file(desk.stateFile, serialize_window_state(desk.win), io);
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
