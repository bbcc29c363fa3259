#include "presence/link.hpp"

#include <windows.h>

namespace vh {
namespace {

constexpr DWORD kChunk = 1 << 16;
// A bound on the time spent should a peer never stop sending.
constexpr std::size_t kDiscardLimit = 1 << 20;

HANDLE handle_of(const PresenceLink& link) {
    return reinterpret_cast<HANDLE>(link.handle);
}

} // namespace

std::vector<std::string> presence_endpoint_names(int index, const PresenceEnv&) {
    return {"\\\\.\\pipe\\discord-ipc-" + std::to_string(index)};
}

Result<PresenceLink> open_presence_link(const std::string& name) {
    std::wstring wide(name.begin(), name.end()); // the names are ASCII
    HANDLE pipe = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return fail(name + ": error " + std::to_string(GetLastError()));
    return PresenceLink{reinterpret_cast<std::intptr_t>(pipe)};
}

Status write_presence_link(const PresenceLink& link, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD size = bytes.size() < kChunk ? static_cast<DWORD>(bytes.size()) : kChunk;
        DWORD written = 0;
        if (!WriteFile(handle_of(link), bytes.data(), size, &written, nullptr))
            return fail("write: error " + std::to_string(GetLastError()));
        bytes.remove_prefix(written);
    }
    return {};
}

void discard_presence_input(const PresenceLink& link) {
    char buffer[4096];
    std::size_t total = 0;
    while (total < kDiscardLimit) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(handle_of(link), nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)
            return;
        DWORD got = 0;
        DWORD size = waiting < sizeof(buffer) ? waiting : DWORD(sizeof(buffer));
        if (!ReadFile(handle_of(link), buffer, size, &got, nullptr) || got == 0)
            return;
        total += got;
    }
}

void close_presence_link(PresenceLink& link) {
    if (link.handle != -1)
        CloseHandle(handle_of(link));
    link.handle = -1;
}

std::uint64_t presence_process_id() {
    return GetCurrentProcessId();
}

} // namespace vh
