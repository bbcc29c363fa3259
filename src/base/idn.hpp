#pragma once
// International domain names to their ASCII form, apart from the address
// parser so that a user of the parser that only ever meets ASCII hosts (the
// web process's guard) can do without libcurl.
#include "base/result.hpp"

#include <string>

namespace vh {

// UTS #46 ToASCII of a domain that holds non-ASCII characters; the result
// may hold capital letters.
Result<std::string> idn_to_ascii(const std::string& domain);

} // namespace vh
