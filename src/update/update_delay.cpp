// Alone in its file so that test builds can shorten the wait.
#include "update/update_flow.hpp"

namespace vh {
std::chrono::milliseconds update_check_delay() {
    return std::chrono::seconds(3);
}
} // namespace vh
