#include "../fake_window.hpp"
#include "page/probe.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vh {
namespace {

TEST(Probe, FlagIsExactlyOne) {
    EXPECT_TRUE(probe_flag("1"));
    for (const char* value : {"", "true", "01", "1 ", " 1", "yes", "0", "2"})
        EXPECT_FALSE(probe_flag(value)) << value;
    EXPECT_FALSE(probe_flag(nullptr));
}

TEST(Probe, DelayIsPlusAndDigitsThatFit) {
    const std::vector<std::pair<const char*, std::uint64_t>> cases = {
        {"+500", 500},
        {"500", 500},
        {"0", 0},
        {"+0", 0},
        {"0012", 12},
        {"18446744073709551615", 18446744073709551615ull},
        {"+18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 12000},
        {"99999999999999999999999", 12000},
        {"", 12000},
        {"+", 12000},
        {"++5", 12000},
        {"-1", 12000},
        {"-0", 12000},
        {"5s", 12000},
        {" 5", 12000},
        {"5 ", 12000},
        {"1e3", 12000},
        {"0x10", 12000},
        {"١٢", 12000}, // digits of another script
    };
    for (const auto& [text, ms] : cases)
        EXPECT_EQ(parse_probe_ms(text), ms) << text;
    EXPECT_EQ(parse_probe_ms(nullptr), 12000u);
}

TEST(Probe, SettingsFromTheEnvironment) {
    ::setenv("VARNHOLT_PROBE", "1", 1);
    ::setenv("VARNHOLT_PROBE_MS", "+500", 1);
    ProbeSettings on = read_probe_settings();
    EXPECT_TRUE(on.on);
    EXPECT_EQ(on.delayMs, 500u);
    ::setenv("VARNHOLT_PROBE", "true", 1);
    ::unsetenv("VARNHOLT_PROBE_MS");
    ProbeSettings off = read_probe_settings();
    EXPECT_FALSE(off.on);
    EXPECT_EQ(off.delayMs, 12000u);
    ::unsetenv("VARNHOLT_PROBE");
}

TEST(Probe, LineIsThePiecesUnquoted) {
    EXPECT_EQ(
        probe_line("https://varnholt.example/play?a=b c", "Title = \"x\" y", "UA/1 (X)", false),
        "probe url=https://varnholt.example/play?a=b c title=Title = \"x\" y "
        "desktopUa=false ua=UA/1 (X)\n");
    EXPECT_EQ(probe_line("", "", "", true), "probe url= title= desktopUa=true ua=\n");
    EXPECT_EQ(probe_line("u", "ไทย", "a", true), "probe url=u title=ไทย desktopUa=true ua=a\n");
}

TEST(Probe, LineReachesAPipeWhole) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string line = probe_line("https://varnholt.example/", std::string(3000, 't'), "ua", true);
    write_probe_line(ends[1], line);
    ::close(ends[1]);
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
        got.append(buffer, n);
    ::close(ends[0]);
    EXPECT_EQ(got, line);
}

TEST(Probe, ReaderGoneLosesTheLineNotTheApp) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    // With SIGPIPE at its default action the write would end the process.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    write_probe_line(ends[1], "probe url=x title=y desktopUa=true ua=z\n");
    std::signal(SIGPIPE, previous);
    ::close(ends[1]);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)); // none left to fire later
    SUCCEED();
}

TEST(Probe, ReportWritesOnlyInProbeModeThenMayQuit) {
    testing::FakeShell shell;
    ::unsetenv("VARNHOLT_PROBE");
    ::setenv("VARNHOLT_PROBE_QUIT", "1", 1);
    ::testing::internal::CaptureStdout();
    probe_report(shell.app, "u", "t", "a", true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(shell.exitStatus.has_value());

    ::setenv("VARNHOLT_PROBE", "1", 1);
    ::unsetenv("VARNHOLT_PROBE_QUIT");
    ::testing::internal::CaptureStdout();
    probe_report(shell.app, "u", "t", "a", false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "probe url=u title=t desktopUa=false ua=a\n");
    EXPECT_FALSE(shell.exitStatus.has_value());

    for (const char* quit : {"true", "01", ""}) {
        ::setenv("VARNHOLT_PROBE_QUIT", quit, 1);
        ::testing::internal::CaptureStdout();
        probe_report(shell.app, "u", "t", "a", false);
        ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(shell.exitStatus.has_value()) << quit;
    }

    ::setenv("VARNHOLT_PROBE_QUIT", "1", 1);
    ::testing::internal::CaptureStdout();
    probe_report(shell.app, "u", "t", "a", true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "probe url=u title=t desktopUa=true ua=a\n");
    EXPECT_EQ(shell.args("request_exit"), std::vector<std::string>{"0"});
    ::unsetenv("VARNHOLT_PROBE");
    ::unsetenv("VARNHOLT_PROBE_QUIT");
}

} // namespace
} // namespace vh
