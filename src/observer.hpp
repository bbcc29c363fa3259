#pragma once
// What the player was shown and what happened, as the shell reports it to
// whoever watches: the end-to-end tests' sink, or nobody. With nobody
// watching the shell gathers nothing, so a release run pays one test of an
// empty function per report.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace vh {

// What a report is about. Each kind names what the tests look for:
// a message box shown or answered, the update's progress strip, a menu bar
// installed or attached, a permission request's verdict, a download's
// decision or its strip, the main window's state as the toolkit reports it,
// a start of the process, and what the main view's page shows.
enum class Seen { Dialog, Progress, Menu, Permission, Download, Window, Start, Page };

// The kind as a report names it: "dialog", "progress", "menu", ...
const char* seen_name(Seen kind);

// The shell's reports, as a record of one operation: `seen` takes the kind
// and what was seen, a JSON object of the report's own fields. Empty: nobody
// watches. Callable from any thread.
struct Observer {
    std::function<void(Seen kind, nlohmann::json what)> seen;
};

// The tests' sink: with a path, every report is appended to that file as one
// JSON line, the kind under "seen" before the report's own fields; without
// one (empty), nobody watches.
Observer file_observer(const std::string& path);

} // namespace vh
