// Starting the installer under Windows (run under wine): the started program
// records where it was started from and the arguments it got. A hand-off that
// succeeds ends its process, so it runs in a child: this program itself,
// started with "--start".
#include "update/install/installer_start.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <windows.h>

namespace fs = std::filesystem;

namespace vh {
namespace {

// UTF-8 bytes of a path, the form in which the recorder writes its lines, so paths and recorded
// text compare directly. The copy is needed because u8string() gives char8_t characters.
std::string u8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The reverse of u8(). Going through char8_t makes the path read the bytes as UTF-8; from a plain
// std::string Windows would use its narrow code page and misread the "ï" in "Wïndows".
fs::path from_u8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

fs::path own_program() {
    wchar_t path[MAX_PATH * 4];
    // The returned length leaves out the terminating null, so it bounds the string directly.
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return fs::path(std::wstring(path, length));
}

// "--start nsis|msi <path> <run args...>": hand over as the app does; the
// failure text goes to standard output and the status is then 3. Wine sets
// SYSTEMROOT afresh in every process it starts, so the value to use comes as
// VH_TEST_SYSTEMROOT ("-" for none).
int start_as_app(const std::vector<std::string>& args) {
    wchar_t root[MAX_PATH];
    // A result of 0 means the variable is unset, and SYSTEMROOT then stays as this process got it.
    // Passing null as the value removes the variable.
    if (GetEnvironmentVariableW(L"VH_TEST_SYSTEMROOT", root, MAX_PATH) > 0)
        SetEnvironmentVariableW(L"SYSTEMROOT", std::wstring_view(root) == L"-" ? nullptr : root);
    // args[0] is "--start", args[1] the kind and args[2] the path. main has checked that these
    // three exist, so the range is valid and may be empty.
    const std::vector<std::string> run_args(args.begin() + 3, args.end());
    const WindowsInstallCfg cfg;
    // Must follow the change to SYSTEMROOT above, since system_root() reads the environment here.
    // Any kind other than "msi" is taken as nsis.
    const InstallerCommand command = args[1] == "msi"
                                         ? msi_command(args[2], cfg, run_args, system_root())
                                         : nsis_command(args[2], cfg, run_args);
    // A successful hand-off ends the process inside this call with status 0. Whatever gets past
    // it, even a success value, therefore ends as status 3.
    const Status started = start_installer(command);
    std::fputs(started ? "start_installer returned" : started.error().c_str(), stdout);
    return 3;
}

void set_env(const wchar_t* name, const std::optional<fs::path>& value) {
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

// The recorder's lines in the order it writes them. Arguments are separated by line breaks, so a
// test argument may hold a tab but not a newline.
struct Record {
    std::string program;
    std::string commandLine;
    std::vector<std::string> args;
};

// The environment carries the settings: a test sets variables in its own process, the "--start"
// child inherits them, and so does the program that child starts.
class InstallerStart : public testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        folder = fs::temp_directory_path() / ("vh-start-" + std::to_string(GetCurrentProcessId()) +
                                              "-" + std::to_string(++counter));
        // The space in "sys root" puts a path that needs quoting into the msiexec test.
        fs::create_directories(folder / "sys root" / "System32");
        // The recorder has to lie in the same folder as this test program.
        recorder = own_program().parent_path() / "vh_record_args.exe";
        record = folder / "record.txt";
        set_env(L"VH_RECORD_FILE", record);
        wchar_t root[MAX_PATH];
        if (GetEnvironmentVariableW(L"SYSTEMROOT", root, MAX_PATH) > 0)
            savedRoot = fs::path(root);
    }
    void TearDown() override {
        // An empty savedRoot means SYSTEMROOT was unset before the test, and set_env then removes
        // it again.
        set_env(L"SYSTEMROOT", savedRoot);
        set_env(L"VH_TEST_SYSTEMROOT", std::nullopt);
        std::error_code ignored;
        // The started copy of the recorder may still be ending, and Windows will not delete a
        // running executable. The error_code overload keeps that from throwing.
        fs::remove_all(folder, ignored);
    }

    // Runs this program with "--start" and the given arguments; its exit status.
    DWORD run_hand_off(const std::vector<std::string>& args) {
        std::string line = escape_windows_arg(u8(own_program())) + " --start";
        for (const auto& arg : args)
            line += " " + escape_windows_arg(arg);
        // CreateProcessW may write into the command line it is given, so it needs a modifiable
        // buffer.
        std::wstring wide_line = from_u8(line).wstring();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, wide_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process)) {
            ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
            return 99;
        }
        WaitForSingleObject(process.hProcess, 60'000);
        // 99 differs from the statuses the child gives itself (0, 2 and 3). If the wait runs out
        // after 60 seconds, the call below yields STILL_ACTIVE (259), which also fails a
        // comparison with 0.
        DWORD status = 99;
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return status;
    }

    // What the started program recorded; it runs on its own after the
    // hand-off ended, so wait for its file.
    std::optional<Record> recorded() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Existence is enough to wait for, because the recorder renames the finished file into
        // place.
        while (!fs::exists(record) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(record, std::ios::binary);
        if (!in)
            return std::nullopt;
        Record result;
        std::getline(in, result.program);
        std::getline(in, result.commandLine);
        // An empty line is an empty argument, while the final newline adds none: "a\n\nb\n" gives
        // "a", "" and "b".
        for (std::string arg; std::getline(in, arg);)
            result.args.push_back(arg);
        return result;
    }

    fs::path folder;
    fs::path recorder;
    fs::path record;
    std::optional<fs::path> savedRoot;
};

TEST_F(InstallerStart, InstallerProgramGetsTheModeSwitchesAndTheRunArgumentsThenTheAppEnds) {
    // The installer is a copy of the recorder, so the recorded program path shows which file was
    // started.
    const fs::path installer = folder / "Varnholt-1.2.0-installer.exe";
    ASSERT_TRUE(CopyFileW(recorder.c_str(), installer.c_str(), TRUE));
    // Arguments that need quoting or escaping come back unchanged.
    const std::vector<std::string> run_args = {"plain",      "two words", "a/b",       "",
                                               "say \"hi\"", "C:\\dir\\", "tab\there", "x\\\\\"y"};
    std::vector<std::string> hand_off_args = {"nsis", u8(installer)};
    hand_off_args.insert(hand_off_args.end(), run_args.begin(), run_args.end());

    EXPECT_EQ(run_hand_off(hand_off_args), 0u);

    const auto got = recorded();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->program, u8(installer));
    std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS"};
    expected.insert(expected.end(), run_args.begin(), run_args.end());
    EXPECT_EQ(got->args, expected);
    // The raw command line is checked as well as the parsed arguments. It begins with the program,
    // whose quoting is left open, so just its tail is compared.
    const std::string parameters =
        command_parameters(nsis_command(u8(installer), WindowsInstallCfg{}, run_args));
    EXPECT_TRUE(got->commandLine.ends_with(" " + parameters)) << got->commandLine;
}

TEST_F(InstallerStart, MsiPackageGoesToMsiexecUnderSystemRoot) {
    const fs::path msiexec = folder / "sys root" / "System32" / "msiexec.exe";
    ASSERT_TRUE(CopyFileW(recorder.c_str(), msiexec.c_str(), TRUE));
    const fs::path package = folder / "Varnholt-1.2.0-installer.msi";
    std::ofstream(package, std::ios::binary) << "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    set_env(L"VH_TEST_SYSTEMROOT", folder / "sys root");

    EXPECT_EQ(run_hand_off({"msi", u8(package), "--fresh"}), 0u);

    const auto got = recorded();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->program, u8(msiexec));
    EXPECT_EQ(got->args, (std::vector<std::string>{"/i", u8(package), "/passive", "/promptrestart",
                                                   "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=--fresh"}));
    // The root is passed explicitly because SYSTEMROOT was replaced in the child, not in this
    // process.
    const std::string parameters = command_parameters(
        msi_command(u8(package), WindowsInstallCfg{}, {"--fresh"}, u8(folder / "sys root")));
    EXPECT_TRUE(got->commandLine.ends_with(" " + parameters)) << got->commandLine;
}

TEST_F(InstallerStart, WithoutSystemRootMsiexecIsFoundByTheSystemsSearch) {
    // The search finds the system's msiexec: in this test prefix the recorder
    // stands in for it (loaded as itself, not as wine's own msiexec).
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const fs::path msiexec = fs::path(std::wstring(system, length)) / "msiexec.exe";
    const fs::path saved = folder / "msiexec.saved";
    // The saved copy must exist before msiexec.exe is overwritten below, as Restore copies it
    // back.
    ASSERT_TRUE(CopyFileW(msiexec.c_str(), saved.c_str(), FALSE));
    // Wine reads its load order for new processes from the registry.
    const wchar_t* overrides = L"Software\\Wine\\DllOverrides";
    // Declared before the overwrite, so a failing ASSERT, which returns from the test, still
    // restores the file and the registry. As a local it is destroyed before TearDown removes the
    // folder holding the saved copy.
    struct Restore {
        const fs::path& saved;
        const fs::path& msiexec;
        const wchar_t* overrides;
        ~Restore() {
            CopyFileW(saved.c_str(), msiexec.c_str(), FALSE);
            RegDeleteKeyValueW(HKEY_CURRENT_USER, overrides, L"msiexec.exe");
        }
    } restore{saved, msiexec, overrides};
    ASSERT_TRUE(CopyFileW(recorder.c_str(), msiexec.c_str(), FALSE));
    const std::wstring native = L"native";
    // The registry wants the size in bytes with the terminating null: (6 + 1) * 2 = 14 for
    // "native".
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, overrides, L"msiexec.exe", REG_SZ, native.c_str(),
                              static_cast<DWORD>((native.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    set_env(L"VH_TEST_SYSTEMROOT", fs::path("-"));
    // The package is not created: the recorder notes its arguments without opening them.
    const fs::path package = folder / "Varnholt-1.2.0-installer.msi";

    const DWORD status = run_hand_off({"msi", u8(package)});
    const auto got = recorded();

    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(got);
    // Compared as files rather than as text, since the system's search may spell the same path
    // differently.
    EXPECT_TRUE(fs::equivalent(from_u8(got->program), msiexec)) << got->program;
    EXPECT_EQ(got->args, (std::vector<std::string>{"/i", u8(package), "/passive", "/promptrestart",
                                                   "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS="}));
}

TEST_F(InstallerStart, SystemRootIsReadLiveAndMissingWhenUnset) {
    // These checks run in this process, and TearDown puts the variable back.
    set_env(L"SYSTEMROOT", std::nullopt);
    EXPECT_EQ(system_root(), std::nullopt);
    EXPECT_EQ(msi_command("C:\\p.msi", {}, {}, system_root()).program, "msiexec.exe");

    set_env(L"SYSTEMROOT", from_u8("D:\\Wïndows"));
    EXPECT_EQ(system_root(), "D:\\Wïndows");
}

TEST_F(InstallerStart, ProgramThatCannotBeStartedGivesTheResultText) {
    // Called without a child process because a failed start returns to the caller.
    const Status started =
        start_installer({u8(folder / "absent-installer.exe"), {"/P", "/UPDATE"}});
    ASSERT_FALSE(started);
    // Code 2 is the system's "file not found".
    EXPECT_EQ(started.error(), shell_execute_failure(2));
    EXPECT_FALSE(fs::exists(record));
}

TEST(ShellExecuteFailure, EveryResultHasItsText) {
    // ShellExecuteW reports failure with values up to 32. Codes 27 and 31 share a text, as do 28
    // to 30; codes 1, 4 and 12 get the fallback that names the number.
    const std::vector<std::pair<std::intptr_t, std::string>> fixed = {
        {0, "the system is out of memory or resources"},
        {26, "a sharing violation occurred"},
        {27, "no application is associated with the installer"},
        {31, "no application is associated with the installer"},
        {28, "the DDE transaction failed"},
        {29, "the DDE transaction failed"},
        {30, "the DDE transaction failed"},
        {32, "the specified DLL was not found"},
        {1, "ShellExecuteW failed with code 1"},
        {4, "ShellExecuteW failed with code 4"},
        {12, "ShellExecuteW failed with code 12"},
    };
    for (const auto& [result, text] : fixed)
        EXPECT_EQ(shell_execute_failure(result), text) << result;
    // The system's own descriptions: present, one line, not our fallback.
    for (const std::intptr_t result : {2, 3, 5, 8, 11}) {
        const std::string text = shell_execute_failure(result);
        EXPECT_FALSE(text.empty()) << result;
        EXPECT_EQ(text.find('\n'), std::string::npos) << result;
        EXPECT_FALSE(text.starts_with("ShellExecuteW failed")) << result;
        EXPECT_FALSE(text.starts_with("system error")) << result;
    }
    // Guards against one general text being given for every system code.
    EXPECT_NE(shell_execute_failure(2), shell_execute_failure(5));
}

} // namespace
} // namespace vh

int main(int argc, char** argv) {
    const auto args = vh::current_run_args();
    // Checked before GoogleTest starts, so the child hands over instead of running the tests
    // again. Fewer than three arguments give status 2, which keeps start_as_app's indexing within
    // range.
    if (!args.empty() && args[0] == "--start")
        return args.size() >= 3 ? vh::start_as_app(args) : 2;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
