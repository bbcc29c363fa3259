// The end-to-end tests' logs: each is a file named by a VH_E2E_* variable,
// one JSON line per entry.
#include "shell/shell.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace vh::shell {

void append_test_log(const char* path, std::string line) {
    if (!path || !*path)
        return;
    line += '\n';
    // Opened per line, close-on-exec: the web processes forked meanwhile
    // never hold it.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace vh::shell
