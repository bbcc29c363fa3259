// Stands in for an installer or msiexec: writes where it was started from, its
// raw command line and each parsed argument, one per line (UTF-8), to the file
// named by VH_RECORD_FILE. The file appears whole (written beside, then
// renamed), so a reader never sees half of it.

// clang-format off
#include <windows.h>
#include <shellapi.h> // after windows.h, whose types it uses
// clang-format on

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    return out;
}

} // namespace

int main() {
    wchar_t target[MAX_PATH * 4];
    if (GetEnvironmentVariableW(L"VH_RECORD_FILE", target, MAX_PATH * 4) == 0)
        return 2;
    wchar_t self[MAX_PATH * 4];
    const DWORD self_length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);

    std::string record = utf8(std::wstring(self, self_length)) + "\n";
    record += utf8(GetCommandLineW()) + "\n";
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; argv && i < count; ++i)
        record += utf8(argv[i]) + "\n";

    const std::wstring partial = std::wstring(target) + L".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
        written == record.size();
    CloseHandle(file);
    if (!ok || !MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING))
        return 4;
    return 0;
}
