/*
 * Reads the updater settings from JSON into an UpdaterCfg, stopping at the first error. The
 * switches are read before the endpoints because the scheme check on each endpoint depends on one
 * of them. The public key comes from the separate key file when that has content, otherwise from
 * the JSON. updater_cfg does this once for the embedded settings and gives its callers the same
 * stored result, success or failure.
 */
#include "update/release/updater_cfg.hpp"

#include "base/strict_json.hpp"

#include <sodium.h>

namespace vh {
namespace {

// A switch may be spelled in camel case or with dashes; giving both is an error
// rather than a silent choice.
Result<bool> read_switch(const Json& doc, std::string_view camel, std::string_view dashed) {
    auto a = doc.find(camel);
    auto b = doc.find(dashed);
    if (a != doc.end() && b != doc.end())
        return fail("duplicate field `" + std::string(camel) + "`");
    // At most one spelling is present at this point. An absent switch is false, but a null one is
    // a type error, unlike the optional members elsewhere in these settings.
    auto found = a != doc.end() ? a : b;
    if (found == doc.end())
        return false;
    // found.key() puts the spelling that was actually used into the error.
    if (!found->is_boolean())
        return fail(type_mismatch(*found, "a boolean", found.key()));
    return found->get<bool>();
}

// Null, an empty object and null members all leave the defaults of WindowsInstallCfg in place.
Result<WindowsInstallCfg> read_windows(const Json& value) {
    WindowsInstallCfg windows;
    if (value.is_null())
        return windows;
    if (!value.is_object())
        return fail(type_mismatch(value, "struct WindowsInstallCfg", "windows"));
    if (auto mode = value.find("installMode"); mode != value.end() && !mode->is_null()) {
        if (!mode->is_string())
            return fail(type_mismatch(*mode, "a string", "installMode"));
        const auto text = mode->get<std::string>();
        // The comparison is exact, so "Quiet" is refused as an unknown variant rather than falling
        // back to the default mode.
        if (text == "basicUi")
            windows.installMode = InstallMode::BasicUi;
        else if (text == "quiet")
            windows.installMode = InstallMode::Quiet;
        else if (text == "passive")
            windows.installMode = InstallMode::Passive;
        else
            return fail("unknown variant `" + text +
                        "`, expected one of `basicUi`, `quiet`, `passive` for key `installMode`");
    }
    if (auto args = value.find("installerArgs"); args != value.end() && !args->is_null()) {
        if (!args->is_array())
            return fail(type_mismatch(*args, "a sequence", "installerArgs"));
        for (const auto& arg : *args) {
            if (!arg.is_string())
                return fail(type_mismatch(arg, "a string", "installerArgs"));
            windows.installerArgs.push_back(arg.get<std::string>());
        }
    }
    return windows;
}

} // namespace

Status check_endpoint_scheme(const Url& endpoint, const UpdaterCfg& cfg) {
    // With the switch on, this check lets through whatever scheme the endpoint has.
    if (endpoint.scheme != "https" && !cfg.dangerousInsecureTransportProtocol)
        return fail(std::string(insecure_endpoint_message));
    return {};
}

Result<UpdaterCfg> parse_updater_cfg(std::string_view json, std::string_view pubkey_file) {
    auto doc = parse_json_strict(json);
    if (!doc)
        return fail(doc.error());
    if (!doc->is_object())
        return fail(type_mismatch(*doc, "struct UpdaterCfg"));

    UpdaterCfg cfg;
    // Pairs a field of UpdaterCfg with its two spellings. The pointer to member lets one loop fill
    // them all, so a new switch needs only another row in the table.
    struct Switch {
        bool UpdaterCfg::*field;
        std::string_view camel, dashed;
    };
    static constexpr Switch switches[] = {
        {&UpdaterCfg::dangerousInsecureTransportProtocol, "dangerousInsecureTransportProtocol",
         "dangerous-insecure-transport-protocol"},
        {&UpdaterCfg::dangerousAcceptInvalidCerts, "dangerousAcceptInvalidCerts",
         "dangerous-accept-invalid-certs"},
        {&UpdaterCfg::dangerousAcceptInvalidHostnames, "dangerousAcceptInvalidHostnames",
         "dangerous-accept-invalid-hostnames"},
        {&UpdaterCfg::requireSignedVersion, "requireSignedVersion", "require-signed-version"},
        {&UpdaterCfg::allowDowngrades, "allowDowngrades", "allow-downgrades"},
    };
    for (const auto& s : switches) {
        auto value = read_switch(*doc, s.camel, s.dashed);
        if (!value)
            return fail(value.error());
        cfg.*s.field = *value;
    }

    // An absent or null list leaves the endpoints empty without an error.
    if (auto list = doc->find("endpoints"); list != doc->end() && !list->is_null()) {
        if (!list->is_array())
            return fail(type_mismatch(*list, "a sequence", "endpoints"));
        for (const auto& item : *list) {
            if (!item.is_string())
                return fail(type_mismatch(item, "a string", "endpoints"));
            auto url = parse_url(item.get<std::string>());
            if (!url)
                return fail(url.error());
            // `cfg` must already hold the switches here. An http endpoint passes only if
            // dangerousInsecureTransportProtocol was read as true above, wherever that member
            // stands in the JSON. One refused endpoint fails the whole configuration.
            if (auto ok = check_endpoint_scheme(*url, cfg); !ok)
                return fail(ok.error());
            cfg.endpoints.push_back(std::move(*url));
        }
    }

    // A key file with content wins outright: a `pubkey` member in the JSON is then not even
    // checked for its type.
    if (!pubkey_file.empty()) {
        // The settings carry the key file as base64 text, like the feed carries signatures.
        std::string text(
            sodium_base64_ENCODED_LEN(pubkey_file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        // The encoded length includes the terminating NUL, which libsodium writes and for which it
        // needs room. A 3-byte file gives a length of 5, of which 4 characters remain after the
        // resize.
        sodium_bin2base64(text.data(), text.size(),
                          reinterpret_cast<const unsigned char*>(pubkey_file.data()),
                          pubkey_file.size(), sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1); // the terminating NUL
        cfg.pubkey = std::move(text);
    } else {
        auto key = doc->find("pubkey");
        if (key == doc->end())
            return fail("missing field `pubkey`");
        if (!key->is_string())
            return fail(type_mismatch(*key, "a string", "pubkey"));
        // Only the type is checked here. Whether the text decodes to a minisign key shows when
        // parse_minisign_public_key reads it.
        cfg.pubkey = key->get<std::string>();
    }

    if (auto windows = doc->find("windows"); windows != doc->end()) {
        auto read = read_windows(*windows);
        if (!read)
            return fail(read.error());
        cfg.windows = std::move(*read);
    }
    return cfg;
}

const Result<UpdaterCfg>& updater_cfg() {
    // A local static is initialised once, even when several threads make the first call together.
    // A failed parse is kept as well and not tried again, and the returned reference stays valid
    // until static objects are destroyed at exit.
    static const Result<UpdaterCfg> cfg =
        parse_updater_cfg(embedded_updater_config(), embedded_updater_pubkey_file());
    return cfg;
}

} // namespace vh
