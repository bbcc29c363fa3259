#include "window/window_store.hpp"

#include "base/strict_json.hpp"
#include "window/window_placement.hpp"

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

} // namespace

Result<std::string> read_small_file(const std::filesystem::path& path) {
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

namespace {

// Reads the members of the state file into `state`; false when the
// document is not one well-formed object of the right member types.
bool read_members(std::string_view text, WinState& state, std::string& lang) {
    auto parsed = parse_stored_json(text);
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
    auto text = read_small_file(stateFile);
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

} // namespace vh
