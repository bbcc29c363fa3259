/*
 * Reads the two strings of the embedded configuration, falling back to the built-in values as a
 * whole and never field by field.
 */
#include "presence/presence_cfg.hpp"

#include <nlohmann/json.hpp>

namespace vh {

Result<PresenceCfg> parse_presence_cfg(std::string_view text) {
    // With false as the last argument a syntax error yields a discarded value instead of an
    // exception.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded())
        return fail("the presence configuration is not JSON");
    if (!doc.is_object())
        return fail("the presence configuration is not an object");
    PresenceCfg cfg;
    // Checked in this order, so an empty object is reported as missing applicationId.
    for (auto [key, field] : {std::pair{"applicationId", &cfg.applicationId},
                              std::pair{"largeImage", &cfg.largeImage}}) {
        auto member = doc.find(key);
        if (member == doc.end())
            return fail(std::string("missing field `") + key + "`");
        if (!member->is_string())
            return fail(std::string("`") + key + "` is not a string");
        *field = member->get<std::string>();
    }
    return cfg;
}

PresenceCfg read_presence_cfg() {
    auto cfg = parse_presence_cfg(embedded_presence_config());
    return cfg ? *cfg : builtin_presence_cfg();
}

} // namespace vh
