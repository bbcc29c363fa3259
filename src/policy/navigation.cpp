#include "policy/navigation.hpp"

#include <algorithm>

namespace vh {
namespace {

bool listed(const std::vector<std::string>& entries, std::string_view host) {
    return std::ranges::find(entries, host) != entries.end();
}

// The host itself or a subdomain of it at any depth; "evildiscord.com" is
// not a subdomain of "discord.com".
bool sign_in_host(const std::vector<std::string>& entries, std::string_view host) {
    return std::ranges::any_of(entries, [host](const std::string& entry) {
        return host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                                 host[host.size() - entry.size() - 1] == '.');
    });
}

} // namespace

UrlClass classify_url(const AppCfg& cfg, const Url& url) {
    const bool web = url.scheme == "http" || url.scheme == "https";
    // The app origin has no port: app.localhost on another port is whatever
    // local program listens there, never the app.
    if (!url.port &&
        ((url.scheme == "app" && url.host == "localhost") || (web && url.host == "app.localhost")))
        return UrlClass::Local;
    if (!web || !url.host)
        return UrlClass::Blocked;
    // The parser gives http(s) hosts in lower case already.
    const std::string& host = *url.host;
    if (url.scheme == "https" && (listed(cfg.hosts, host) || sign_in_host(cfg.authInWindow, host)))
        return UrlClass::InWindow;
    return UrlClass::External;
}

UrlClass classify_url(const AppCfg& cfg, std::string_view address) {
    auto url = parse_url(address);
    return url ? classify_url(cfg, *url) : UrlClass::Blocked;
}

NavVerdict navigation_verdict(const AppCfg& cfg, const Url& url, NavStage stage) {
    switch (classify_url(cfg, url)) {
    case UrlClass::InWindow:
    case UrlClass::Local:
        return NavVerdict::Allow;
    case UrlClass::External:
        // A frame of another site stays in the page; the page itself going
        // there is caught when its response arrives.
        return stage == NavStage::AnyFrame ? NavVerdict::Allow : NavVerdict::OpenInBrowser;
    case UrlClass::Blocked:
        break;
    }
    if (stage == NavStage::MainFrame)
        return NavVerdict::Cancel;
    // data: and blob: documents have a response, where the page's own
    // navigation is cancelled. about:srcdoc has none, but only a frame has a
    // srcdoc to show; the page itself would get an empty document. A frame's
    // about:blank is cancelled: the frame keeps its document (a new frame's
    // is already an empty one), and the page itself cannot be told apart.
    // Other schemes (mailto:, ftp:, file:, about:...) would only show an
    // error page, in a frame or in the window.
    if (url.scheme == "data" || url.scheme == "blob")
        return NavVerdict::Allow;
    if (url.scheme == "about" && url.path == "srcdoc" && !url.query && !url.fragment)
        return NavVerdict::Allow;
    return NavVerdict::Cancel;
}

bool is_page_request(std::optional<std::string_view> fetchDest, std::string_view address,
                     std::string_view pageAddress, std::optional<std::string_view> redirectedFrom) {
    if (fetchDest)
        return *fetchDest == "document";
    return address == pageAddress || (redirectedFrom && *redirectedFrom == pageAddress);
}

bool page_request_may_go(const AppCfg& cfg, std::string_view address) {
    auto url = parse_url(address);
    if (!url)
        return false;
    switch (classify_url(cfg, *url)) {
    case UrlClass::InWindow:
        return true;
    case UrlClass::Local:
        // The host form would reach whatever listens on the machine; the
        // window takes the page to the scheme form instead.
        return url->scheme == "app";
    case UrlClass::External:
    case UrlClass::Blocked:
        return false;
    }
    return false;
}

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string stopped_request_address(std::string_view address) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out(kStoppedScheme);
    out += ':';
    for (char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte)) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

std::optional<std::string> stopped_request_original(std::string_view stopped) {
    if (!stopped.starts_with(kStoppedScheme) || stopped.size() == kStoppedScheme.size() ||
        stopped[kStoppedScheme.size()] != ':')
        return std::nullopt;
    stopped.remove_prefix(kStoppedScheme.size() + 1);
    std::string out;
    for (std::size_t at = 0; at < stopped.size(); ++at) {
        const auto byte = static_cast<unsigned char>(stopped[at]);
        if (unreserved(byte)) {
            out += stopped[at];
            continue;
        }
        if (byte != '%' || at + 2 >= stopped.size())
            return std::nullopt;
        const int high = hex_value(stopped[at + 1]);
        const int low = hex_value(stopped[at + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high << 4 | low);
        at += 2;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::shared_ptr<OpenGate> make_open_gate() {
    return std::make_shared<OpenGate>();
}

bool open_gate_allows(OpenGate& gate, const std::string& address) {
    const auto now = gate.clock(); // before the lock
    std::lock_guard guard(gate.lock);
    // A reading earlier than the last opening comes from a call that raced
    // the one that recorded it: it falls inside the window as well, so of
    // two racing calls only one opens.
    if (gate.lastAddress && *gate.lastAddress == address &&
        (now < gate.lastTime || now - gate.lastTime < gate.window))
        return false;
    gate.lastAddress = address;
    gate.lastTime = now;
    return true;
}

} // namespace vh
