/*
 * Starts the installer through ShellExecuteW and turns Windows' UTF-16 text and error codes into
 * UTF-8 for the rest of the app. start_installer ends the process itself when the start succeeds,
 * so whatever must happen before the exit has to be done before it is called.
 */
#include "update/install/installer_start.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h> // after windows.h, whose types it uses
// clang-format on

namespace vh {

namespace {

// Nothing for invalid UTF-8. Empty text is answered first, because the conversion reports a length
// of 0 as an error.
std::optional<std::wstring> wide(std::string_view text) {
    if (text.empty())
        return std::wstring();
    // The first call only measures; the second fills a string of exactly that size.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), size);
    return out;
}

// Nothing for unpaired surrogates unless `lossy`, which puts U+FFFD for them.
std::optional<std::string> utf8(std::wstring_view text, bool lossy = false) {
    if (text.empty())
        return std::string();
    const DWORD flags = lossy ? 0 : WC_ERR_INVALID_CHARS;
    const int size = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(),
                        size, nullptr, nullptr);
    return out;
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // On failure the buffer is still null and the length 0, which gives empty text and, further
    // down, the bare error number.
    std::wstring text(buffer ? buffer : L"", length);
    if (buffer)
        LocalFree(buffer);
    // System messages end in a line break, which would split the line they are put into.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    auto message = utf8(text, true);
    if (!message || message->empty())
        return "system error " + std::to_string(code);
    return *message;
}

} // namespace

std::string shell_execute_failure(std::intptr_t result) {
    switch (result) {
    case 0:
        return "the system is out of memory or resources";
    case 2:
    case 3:
    case 5:
    case 8:
    case 11:
        // These results are ordinary Windows error codes, so the system has its own text for them.
        return system_message(static_cast<DWORD>(result));
    case 26:
        return "a sharing violation occurred";
    case 27:
    case 31:
        return "no application is associated with the installer";
    case 28:
    case 29:
    case 30:
        return "the DDE transaction failed";
    case 32:
        return "the specified DLL was not found";
    default:
        return "ShellExecuteW failed with code " + std::to_string(result);
    }
}

std::optional<std::string> system_root() {
    // This size counts the closing null, while the length given by the second call does not. For
    // "C:\Windows" they are 11 and 10, and the resize drops the null.
    const DWORD size = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), size);
    value.resize(written);
    return utf8(value);
}

std::vector<std::string> current_run_args() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return args;
    // Starts at 1 to leave out the program. Lossy conversion keeps an argument with unpaired
    // surrogates in its place instead of dropping it.
    for (int i = 1; i < count; ++i)
        if (auto arg = utf8(argv[i], true))
            args.push_back(std::move(*arg));
    // The array and its strings are one block, freed together.
    LocalFree(argv);
    return args;
}

Status start_installer(const InstallerCommand& command) {
    const auto program = wide(command.program);
    const auto parameters = wide(command_parameters(command));
    if (!program || !parameters)
        return fail("the installer's command line is not valid UTF-8");
    const HINSTANCE started =
        ShellExecuteW(nullptr, L"open", program->c_str(), parameters->c_str(), nullptr, SW_SHOW);
    // Not a real handle: ShellExecuteW gives a number in its place, and only one above 32 means
    // success.
    const auto result = reinterpret_cast<std::intptr_t>(started);
    if (result > 32)
        ExitProcess(0);
    return fail(shell_execute_failure(result));
}

} // namespace vh
