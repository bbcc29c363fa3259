/*
 * Reads the probe switches from the environment and writes page reports to standard output.
 * probe_report checks the switch, formats the line, writes it and only then requests the exit, so
 * the write is over before the app is asked to quit. The environment is read again at each call.
 */
#include "page/probe.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace vh {

bool probe_flag(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::uint64_t parse_probe_ms(const char* value) {
    if (value == nullptr)
        return kDefaultProbeMs;
    std::string_view text(value);
    // Drops one plus only: "+500" gives 500, while "++500" falls back to the default.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return kDefaultProbeMs;
    for (char c : text)
        if (c < '0' || c > '9')
            return kDefaultProbeMs;
    std::uint64_t ms = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // After the digit check only overflow fails here: 18446744073709551616 gives the default. "0"
    // is a valid delay of zero.
    if (error != std::errc() || end != text.data() + text.size())
        return kDefaultProbeMs;
    return ms;
}

ProbeSettings read_probe_settings() {
    return {probe_flag(std::getenv("VARNHOLT_PROBE")),
            parse_probe_ms(std::getenv("VARNHOLT_PROBE_MS"))};
}

std::string probe_line(std::string_view url, std::string_view title, std::string_view ua,
                       bool desk) {
    std::string line;
    // The fixed text takes at most 38 bytes, so 48 spares a reallocation.
    line.reserve(url.size() + title.size() + ua.size() + 48);
    line += "probe url=";
    line += url;
    line += " title=";
    line += title;
    line += " desktopUa=";
    line += desk ? "true" : "false";
    line += " ua=";
    line += ua;
    line += '\n';
    return line;
}

void write_probe_line(int fd, std::string_view line) {
    // A reader that went away must not take the app down with SIGPIPE: block
    // it on this thread for the write and swallow the one the write raised.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    // A SIGPIPE that was pending before the write belongs to someone else and must stay pending.
    const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;

    bool broken = false;
    flockfile(stdout);
    std::fflush(stdout); // whatever stdio holds goes out before the line
    while (!line.empty()) {
        // A write may take only part of the line; the loop sends the rest, and an error other than
        // EINTR drops it.
        ssize_t written = ::write(fd, line.data(), line.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            broken = errno == EPIPE;
            break;
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    funlockfile(stdout);

    if (broken && !alreadyPending) {
        timespec none{};
        // The zero timeout takes the pending signal without waiting. This has to come before the
        // old mask returns, or unblocking would deliver the signal.
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void probe_report(App& app, const std::string& url, const std::string& title, const std::string& ua,
                  bool desk) {
    if (!probe_flag(std::getenv("VARNHOLT_PROBE")))
        return;
    write_probe_line(STDOUT_FILENO, probe_line(url, title, ua, desk));
    if (probe_flag(std::getenv("VARNHOLT_PROBE_QUIT")) && app.request_exit)
        app.request_exit(0);
}

} // namespace vh
