#include "content/desktop_notice.hpp"

namespace vh {

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

DesktopNotice desktop_notice(std::string_view appName, std::string_view appId,
                             std::string_view title, std::string_view body, bool bodyMarkup,
                             std::string_view lang) {
    DesktopNotice notice;
    notice.appName = appName;
    notice.appIcon = appId;
    notice.desktopEntry = appId;
    notice.summary = title;
    notice.body = bodyMarkup ? escape_markup(body) : std::string(body);
    notice.actions = {"default", lang == "en" ? "Open" : "เปิด"};
    return notice;
}

} // namespace vh
