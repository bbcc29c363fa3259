#pragma once
// The presence configuration built into the program: which application of
// the chat client the app speaks for, and the image shown when a page names
// none. Read afresh whenever a value is needed.
#include "base/result.hpp"

#include <string>
#include <string_view>

namespace vh {

struct PresenceCfg {
    std::string applicationId;
    std::string largeImage;
    bool operator==(const PresenceCfg&) const = default;
};

// Both members are required strings; others are ignored.
Result<PresenceCfg> parse_presence_cfg(std::string_view text);

// The values the embedded document was built with.
PresenceCfg builtin_presence_cfg();

// The embedded document (generated at configure time).
std::string_view embedded_presence_config();

// The embedded document, or the built-in values when it cannot be read.
PresenceCfg read_presence_cfg();

} // namespace vh
