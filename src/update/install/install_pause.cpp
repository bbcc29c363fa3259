// Alone in its file so that test builds can slow the installation down.
#include "update/install/install.hpp"

namespace vh {
std::chrono::milliseconds install_write_pause() {
    return {};
}
} // namespace vh
