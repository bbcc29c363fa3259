#pragma once
// A page's notification as the desktop's notification service is given it
// (org.freedesktop.Notifications' Notify).
#include <string>
#include <string_view>
#include <vector>

namespace vh {

struct DesktopNotice {
    std::string appName;
    std::string appIcon; // an icon name of the desktop's theme
    std::string summary;
    std::string body;
    std::vector<std::string> actions; // key, label, ...
    std::string desktopEntry;         // the "desktop-entry" hint
};

// The notice for a page's title and body. A service that reads markup in
// the body (its capability "body-markup") gets the page's text escaped, so
// that a page cannot put links or images of its choosing there. Clicking the
// notice is its "default" action.
DesktopNotice desktop_notice(std::string_view appName, std::string_view appId,
                             std::string_view title, std::string_view body, bool bodyMarkup,
                             std::string_view lang);

// "<", ">", "&", quotes and apostrophes as XML entities.
std::string escape_markup(std::string_view text);

} // namespace vh
