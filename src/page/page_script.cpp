/*
 * Builds the injected script by placing the configuration values, as JavaScript variables, before
 * a fixed body.
 */
#include "page/page_script.hpp"

#include <nlohmann/json.hpp>

namespace vh {
namespace {

constexpr std::string_view kBody =
#include "page/page_script_body.inc"
    ;

} // namespace

std::string compose_page_script(const AppCfg& cfg, std::string_view version, bool probe,
                                std::uint64_t probeMs) {
    nlohmann::json hosts = nlohmann::json::array();
    for (const std::string& host : cfg.hosts)
        hosts.push_back(host);
    // Held as JSON so that dump() quotes and escapes it into a valid string literal.
    const nlohmann::json token = cfg.uaToken + "/" + std::string(version);

    std::string script = "(function(){\nvar H=";
    script += hosts.dump();
    script += ",TOK=";
    script += token.dump();
    script += ",MAC=false,PROBE=";
    script += probe ? "true" : "false";
    script += ",PMS=";
    script += std::to_string(probeMs);
    // The function opened above is still open here; the body has to close it.
    script += kBody;
    return script;
}

} // namespace vh
