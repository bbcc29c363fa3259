// Alone in their file so that test builds can shorten the waits.
#include "update/fetch/download.hpp"
#include "update/flow/update_flow.hpp"

namespace vh {
std::chrono::milliseconds update_check_delay() {
    return std::chrono::seconds(3);
}

std::chrono::seconds download_stall_limit() {
    return std::chrono::seconds(60);
}
} // namespace vh
