// Alone in its file so that a test build of another version can replace it.
#include "desk.hpp"

namespace vh {
const char* const kAppVersion = VH_APP_VERSION;
} // namespace vh
