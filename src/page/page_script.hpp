#pragma once
// The script injected into the main frame of every page.
#include "config.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vh {

std::string compose_page_script(const AppCfg& cfg, std::string_view version, bool probe,
                                std::uint64_t probeMs);

} // namespace vh
