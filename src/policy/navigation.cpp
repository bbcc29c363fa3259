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
    if ((url.scheme == "app" && url.host == "localhost") || (web && url.host == "app.localhost"))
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
