#include "page/app_origin.hpp"

#include "base/url.hpp"
#include "embedded.hpp"

#include <sodium.h>

namespace vh {

std::optional<std::string> app_scheme_form(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") ||
        parsed->host != "app.localhost" || parsed->port)
        return std::nullopt;
    std::string out = "app://localhost" + parsed->path;
    if (parsed->query)
        out += "?" + *parsed->query;
    if (parsed->fragment)
        out += "#" + *parsed->fragment;
    return out;
}

std::string local_content_policy(const AppCfg& cfg, std::string_view styleNonce) {
    // The page bridge travels through no address of its own (a script
    // message handler), so no source is opened for it.
    std::string policy = "default-src 'self'";
    // An engine that knows nonces ignores 'unsafe-inline' once a nonce is listed, so there it
    // takes effect only when styleNonce is empty.
    policy += "; style-src 'self' 'unsafe-inline'";
    if (!styleNonce.empty())
        policy += " 'nonce-" + std::string(styleNonce) + "'";
    policy += "; script-src 'self'";
    for (std::string_view digest : embedded::script_digests())
        policy += " " + std::string(digest);
    policy += "; img-src 'self'";
    policy += "; connect-src";
    // Only the first configured host may be connected to; further entries in hosts add nothing
    // here.
    if (!cfg.hosts.empty())
        policy += " https://" + cfg.hosts.front();
    else
        policy += " 'none'";
    return policy;
}

std::string make_style_nonce() {
    static const int sodiumReady = sodium_init();
    (void)sodiumReady;
    unsigned char raw[18];
    randombytes_buf(raw, sizeof raw);
    // 18 bytes make exactly 24 base64 characters, without padding; the length macro adds room for
    // the closing null.
    char text[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
    return text;
}

ServedFile serve_app_file(const AppCfg& cfg, std::string_view path) {
    if (path.empty() || path == "/")
        path = "/index.html";
    // The path must match in full, so one that still carries a query finds no file and ends in the
    // 404 below.
    for (const embedded::File& file : embedded::launcher_files()) {
        if (file.path != path)
            continue;
        ServedFile served{200, std::string(file.mime), std::string(file.bytes), {}};
        if (file.mime == "text/html") {
            std::string nonce = make_style_nonce();
            std::string_view placeholder = kStyleNoncePlaceholder;
            // Each search resumes behind the nonce just inserted, so replaced text is not scanned
            // again.
            for (auto at = served.body.find(placeholder); at != std::string::npos;
                 at = served.body.find(placeholder, at + nonce.size()))
                served.body.replace(at, placeholder.size(), nonce);
            served.contentPolicy = local_content_policy(cfg, nonce);
            served.mime = "text/html; charset=utf-8";
        }
        return served;
    }
    return ServedFile{404, "text/plain; charset=utf-8", "Not Found", {}};
}

} // namespace vh
