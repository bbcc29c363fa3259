/*
 * Checks how the web content sandbox is switched on or off, and with which note. sandbox_obstacle
 * looks at the machine's description and names what rules the sandbox out before a trial;
 * choose_sandbox adds the user's switches and the result of a trial run of bwrap. The cases start
 * from one working machine, debian(), and change a field or two through debian_with, so a row
 * shows just what makes the difference. Trials are plain values here: no bwrap is started.
 */
#include "env_fixture.hpp"
#include "start/sandbox_choice.hpp"

#include <gtest/gtest.h>
#include <map>

namespace vh {
namespace {

using testing::Env;
using testing::env_of;

// Debian 12 as a user: bwrap and the bus proxy installed, namespaces allowed.
SandboxMachine debian() {
    SandboxMachine machine;
    machine.bwrap = true;
    machine.dbusProxy = true;
    // Ends in a newline, as the kernel's files under /proc/sys do. Some rows below leave the
    // newline out, so both forms have to be read alike.
    machine.maxUserNamespaces = "63422\n";
    return machine;
}

// Change is called at once on a fresh copy, so cases cannot affect one another and a lambda may
// capture locals by reference.
template <typename Change> SandboxMachine debian_with(Change change) {
    SandboxMachine machine = debian();
    change(machine);
    return machine;
}

// Exit status 0 and no output: the trial run succeeded.
const SandboxTrial kStarted{0, ""};
const SandboxChoice kOn{true, std::nullopt};
// Off without a note, for a user who asked for it; off() builds the result that carries a reason.
const SandboxChoice kSilentlyOff{false, std::nullopt};

SandboxChoice off(std::string why) {
    return {false, "web content sandbox off: " + why};
}

TEST(SandboxChoice, OnWhereItStartsOffWithOneLineWhereItCannot) {
    const std::string noClone =
        "unprivileged user namespaces are turned off (kernel.unprivileged_userns_clone = 0)";
    struct Case {
        const char* what;
        SandboxMachine machine;
        Env env;
        // Empty where a switch or the machine's description settles the answer before a trial. The
        // last row leaves it empty on a machine that did need one, and expects a note saying so.
        std::optional<SandboxTrial> trial;
        // The note quotes the first line of bwrap's output, made printable: "bad\x1b[31m
        // thing\nsecond line\n" becomes "bad [31m thing", the escape byte turning into a space.
        // Output that is blank, such as "  \n", gives way to the exit status.
        SandboxChoice choice;
    } cases[] = {
        {"a machine where it starts", debian(), {}, kStarted, kOn},
        {"other values of the switch keep it on",
         debian(),
         {{"VARNHOLT_SANDBOX", "1"}},
         kStarted,
         kOn},
        {"an empty switch keeps it on", debian(), {{"VARNHOLT_SANDBOX", ""}}, kStarted, kOn},
        {"' 0' is not the switch", debian(), {{"VARNHOLT_SANDBOX", " 0"}}, kStarted, kOn},
        {"Debian's user namespace switch on",
         debian_with([](auto& m) { m.usernsClone = "1\n"; }),
         {},
         kStarted,
         kOn},
        // The player's own switch wins, silently, whatever the machine.
        {"the player turns it off",
         debian(),
         {{"VARNHOLT_SANDBOX", "0"}},
         std::nullopt,
         kSilentlyOff},
        {"the player turns it off where it cannot start",
         debian_with([](auto& m) { m.bwrap = false; }),
         {{"VARNHOLT_SANDBOX", "0"}},
         std::nullopt,
         kSilentlyOff},
        {"the web view's own switch",
         debian(),
         {{"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}},
         std::nullopt,
         kSilentlyOff},
        // What the files tell.
        {"no bwrap",
         debian_with([](auto& m) { m.bwrap = false; }),
         {},
         std::nullopt,
         off("/usr/bin/bwrap is missing or not executable")},
        {"no bus proxy",
         debian_with([](auto& m) { m.dbusProxy = false; }),
         {},
         std::nullopt,
         off("/usr/bin/xdg-dbus-proxy is missing or not executable")},
        {"Debian's switch off",
         debian_with([](auto& m) { m.usernsClone = "0\n"; }),
         {},
         std::nullopt,
         off(noClone)},
        {"no user namespaces at all",
         debian_with([](auto& m) { m.maxUserNamespaces = "0\n"; }),
         {},
         std::nullopt,
         off("user namespaces are turned off (user.max_user_namespaces = 0)")},
        // Root and a setuid bwrap need no user namespace.
        {"root with Debian's switch off",
         debian_with([](auto& m) {
             // The same value that rules the sandbox out for an ordinary user in the row "Debian's
             // switch off"; root alone turns the answer round, and the trial then decides.
             m.usernsClone = "0";
             m.root = true;
         }),
         {},
         kStarted,
         kOn},
        {"setuid bwrap with no user namespaces",
         debian_with([](auto& m) {
             // With bwrap setuid, a limit of 0 is no obstacle, so the successful trial is what
             // counts.
             m.maxUserNamespaces = "0";
             m.bwrapSetuid = true;
         }),
         {},
         kStarted,
         kOn},
        // What only the trial tells.
        {"a container that forbids namespaces",
         debian(),
         {},
         SandboxTrial{1, "bwrap: No permissions to creating new namespace, likely because the "
                         "kernel does not allow non-privileged user namespaces.\n"},
         off("bwrap cannot start it here: bwrap: No permissions to creating new namespace, "
             "likely because the kernel does not allow non-privileged user namespaces.")},
        {"Ubuntu's AppArmor restriction",
         debian_with([](auto& m) { m.apparmorRestrict = "1\n"; }),
         {},
         SandboxTrial{1, "bwrap: setting up uid map: Permission denied\n"},
         off("bwrap cannot start it here (AppArmor restricts unprivileged user namespaces: "
             "kernel.apparmor_restrict_unprivileged_userns = 1): bwrap: setting up uid map: "
             "Permission denied")},
        {"AppArmor's restriction where a profile lets bwrap through",
         debian_with([](auto& m) { m.apparmorRestrict = "1\n"; }),
         {},
         kStarted,
         kOn},
        {"a failure without a word",
         debian(),
         {},
         SandboxTrial{1, "  \n"},
         off("bwrap cannot start it here (exit status 1)")},
        {"only bwrap's first line, printable",
         debian(),
         {},
         SandboxTrial{1, "bad\x1b[31m thing\nsecond line\n"},
         off("bwrap cannot start it here: bad [31m thing")},
        {"a trial that could not run",
         debian(),
         {},
         SandboxTrial{-1, "Permission denied"},
         off("bwrap cannot start it here: Permission denied")},
        {"no trial where one was needed", debian(), {}, std::nullopt, off("it was not tried")},
    };
    for (const Case& c : cases) {
        SandboxChoice choice = choose_sandbox(env_of(c.env), c.machine, c.trial);
        EXPECT_EQ(choice.enabled, c.choice.enabled) << c.what;
        // Compares the optionals themselves, so a note where silence is expected fails just as a
        // wrong text does.
        EXPECT_EQ(choice.note, c.choice.note) << c.what;
    }
}

TEST(SandboxChoice, TheTrialRunsOnlyWhereTheFilesAllowIt) {
    // An empty result means that nothing stands in the way of a trial, not that the sandbox will
    // start.
    EXPECT_EQ(sandbox_obstacle(debian()), std::nullopt);
    EXPECT_TRUE(sandbox_obstacle(debian_with([](auto& m) { m.maxUserNamespaces = "0"; })));
    EXPECT_TRUE(sandbox_obstacle(debian_with([](auto& m) {
        m.bwrap = false;
        m.root = true; // root needs the program too
    })));
    // Unknown files or values leave it to the trial.
    EXPECT_EQ(sandbox_obstacle(debian_with([](auto& m) {
                  // An empty optional stands for a value that is not known, and "2" is neither of
                  // the switch's two known values. Neither may be taken for a refusal.
                  m.maxUserNamespaces.reset();
                  m.usernsClone = "2";
              })),
              std::nullopt);
}

// Display names are turned into socket paths first, then judged as part of a machine. For ":12.1"
// the screen number after the dot is dropped and the path ends in X12. A host other than "unix"
// gives no path, and neither does a display number that is missing or followed by anything but a
// screen, so ":0/../../etc" cannot lead out of the socket folder.
TEST(SandboxChoice, AnXDisplayMustHaveItsSocketFile) {
    struct Case {
        const char* display;
        std::optional<std::string> socket;
    } cases[] = {
        {":0", "/tmp/.X11-unix/X0"},
        {":12.1", "/tmp/.X11-unix/X12"},
        {"unix:3", "/tmp/.X11-unix/X3"},
        {"localhost:10.0", std::nullopt},
        {"192.0.2.7:0", std::nullopt},
        {":", std::nullopt},
        {":x", std::nullopt},
        {":0/../../etc", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(x11_socket_path(c.display), c.socket) << c.display;

    // Sets the display together with whether its socket file was found, since the check takes both
    // from the machine and does not look at the real /tmp.
    auto on_x = [](std::string display, bool socket) {
        return debian_with([&](auto& m) {
            m.x11Display = display;
            m.x11Socket = socket;
            m.root = true; // the display matters for root too
        });
    };
    EXPECT_EQ(sandbox_obstacle(on_x(":0", true)), std::nullopt);
    // The full text is compared because this reason ends up in the note that the user reads.
    EXPECT_EQ(sandbox_obstacle(on_x(":0", false)),
              "the X display :0 has no socket file /tmp/.X11-unix/X0");
    // ssh -X: the sandboxed process has no network to reach it by.
    EXPECT_EQ(
        sandbox_obstacle(on_x("localhost:10.0", false)),
        "the X display localhost:10.0 is reached over the network, which the sandbox has not");
    // Wayland: no X display to check.
    EXPECT_EQ(sandbox_obstacle(debian()), std::nullopt);
}

TEST(SandboxChoice, BwrapsWordsAreCutShort) {
    // 5000 characters without a newline: cutting at the first line does not shorten them, so the
    // length limit itself has to.
    SandboxChoice choice =
        choose_sandbox(env_of({}), debian(), SandboxTrial{1, std::string(5000, 'x')});
    // Stops here if there is no note, since the next two lines dereference it.
    ASSERT_TRUE(choice.note);
    // The limit covers the whole note, with the fixed words in front of bwrap's own.
    EXPECT_LT(choice.note->size(), 300u);
    EXPECT_TRUE(choice.note->ends_with("..."));
}

} // namespace
} // namespace vh
