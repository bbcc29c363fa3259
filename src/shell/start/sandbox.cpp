// The web content sandbox: what the machine says, read at start, and one
// trial run of bwrap started before the toolkit so that it runs beside the
// toolkit's own start-up; the choice goes to the web context before its
// first web process.
#include "shell/shell.hpp"
#include "start/sandbox_choice.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gdk/gdkx.h>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vh::shell {
namespace {

// Far longer than bwrap takes (a few milliseconds); a machine this slow
// would not start the web process under it either.
constexpr auto kTrialPatience = std::chrono::seconds(3);

struct Check {
    SandboxMachine machine;
    std::optional<SandboxTrial> trial; // known without waiting (it could not start)
    pid_t pid = -1;
    int errors = -1; // the read end of bwrap's standard error
};

Check& check() {
    static Check state;
    return state;
}

std::optional<std::string> read_setting(const char* path) {
    std::ifstream file(path);
    std::string value;
    if (!file || !std::getline(file, value))
        return std::nullopt;
    return value;
}

SandboxMachine read_machine() {
    SandboxMachine machine;
    struct stat info {};
    machine.bwrap = access(kBwrapPath, X_OK) == 0;
    machine.bwrapSetuid =
        stat(kBwrapPath, &info) == 0 && (info.st_mode & S_ISUID) && info.st_uid == 0;
    machine.dbusProxy = access(kDbusProxyPath, X_OK) == 0;
    machine.root = geteuid() == 0;
    machine.usernsClone = read_setting("/proc/sys/kernel/unprivileged_userns_clone");
    machine.maxUserNamespaces = read_setting("/proc/sys/user/max_user_namespaces");
    machine.apparmorRestrict =
        read_setting("/proc/sys/kernel/apparmor_restrict_unprivileged_userns");
    return machine;
}

// The namespaces the web view's own bwrap command makes.
void start_trial(Check& state) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        state.trial = SandboxTrial{-1, std::string("no pipe: ") + std::strerror(errno)};
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    char* argv[] = {const_cast<char*>(kBwrapPath),
                    const_cast<char*>("--unshare-pid"),
                    const_cast<char*>("--unshare-ipc"),
                    const_cast<char*>("--unshare-uts"),
                    const_cast<char*>("--unshare-net"),
                    const_cast<char*>("--die-with-parent"),
                    const_cast<char*>("--ro-bind"),
                    const_cast<char*>("/"),
                    const_cast<char*>("/"),
                    const_cast<char*>("true"),
                    nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, kBwrapPath, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        state.trial = SandboxTrial{-1, std::strerror(spawned)};
        return;
    }
    state.pid = pid;
    state.errors = pipeEnds[0];
}

// What bwrap wrote until it closed its standard error (it ended), or until
// the patience ran out.
std::optional<SandboxTrial> finish_trial(Check& state) {
    if (state.pid < 0)
        return state.trial;
    std::string message;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + kTrialPatience;
    while (!ended) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{state.errors, POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char buffer[512];
        ssize_t got = read(state.errors, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            ended = true;
        else if (message.size() < 4096)
            message.append(buffer, static_cast<std::size_t>(got));
    }
    close(state.errors);
    if (!ended)
        kill(state.pid, SIGKILL);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(state.pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    state.pid = -1;
    if (!ended)
        return SandboxTrial{-1,
                            "no answer within " + std::to_string(kTrialPatience.count()) + " s"};
    if (waited < 0) // reaped elsewhere: what it wrote is all we know
        return SandboxTrial{message.empty() ? 0 : -1, message};
    if (WIFEXITED(status))
        return SandboxTrial{WEXITSTATUS(status), message};
    return SandboxTrial{128 + WTERMSIG(status), message};
}

} // namespace

void start_sandbox_check() {
    if (sandbox_switched_off(process_env))
        return;
    Check& state = check();
    state.machine = read_machine();
    if (!sandbox_obstacle(state.machine))
        start_trial(state);
}

void apply_sandbox_choice(WebKitWebContext* context) {
    Check& state = check();
    // Known once the toolkit has opened its display.
    const char* display = g_getenv("DISPLAY");
    if (display && GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        state.machine.x11Display = display;
        struct stat info {};
        auto socket = x11_socket_path(display);
        state.machine.x11Socket =
            socket && stat(socket->c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    }
    SandboxChoice choice = choose_sandbox(process_env, state.machine, finish_trial(state));
    if (choice.note)
        std::cerr << *choice.note << std::endl;
    if (!choice.enabled)
        return;
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // The web view binds the Wayland socket only as a name in the runtime
    // folder; libwayland takes an absolute path too.
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if (on_wayland() && wayland && g_path_is_absolute(wayland))
        webkit_web_context_add_path_to_sandbox(context, wayland, FALSE);
}

} // namespace vh::shell
