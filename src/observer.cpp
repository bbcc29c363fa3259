#include "observer.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace vh {

const char* seen_name(Seen kind) {
    switch (kind) {
    case Seen::Dialog:
        return "dialog";
    case Seen::Progress:
        return "progress";
    case Seen::Menu:
        return "menu";
    case Seen::Permission:
        return "permission";
    case Seen::Download:
        return "download";
    case Seen::Window:
        return "window";
    case Seen::Start:
        return "start";
    case Seen::Page:
        return "page";
    }
    return "unknown";
}

Observer file_observer(const std::string& path) {
    if (path.empty())
        return {};
    return {[path](Seen kind, nlohmann::json what) {
        // The kind first, for a reader of the file; a field of the report
        // cannot take its place.
        nlohmann::ordered_json line = {{"seen", seen_name(kind)}};
        for (auto& [name, value] : what.items())
            line[name] = std::move(value);
        line["seen"] = seen_name(kind);
        std::string text = line.dump() + '\n';
        // Opened per line, appending, close-on-exec: lines from several
        // threads or processes (a restart) never interleave, and the web
        // processes forked meanwhile never hold the file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }};
}

} // namespace vh
