/*
 * Reaches the chat client through a named pipe opened for overlapped I/O. Both writing and
 * discarding go through transfer, which runs one operation with a time limit and does not return
 * while the system may still use the caller's buffer. Writing spends one deadline over all its
 * chunks and closes the link on a timeout, while discarding reads only what a peek has already
 * seen.
 */
#include "presence/link.hpp"

#include <chrono>
#include <windows.h>

namespace vh {
namespace {

// The most one WriteFile is given: a buffer of 150000 bytes goes out as 65536, 65536 and 18928
// when each write is taken whole.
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
    // Overlapped, so that a write can be given up on.
    HANDLE pipe = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return fail(name + ": error " + std::to_string(GetLastError()));
    return PresenceLink{reinterpret_cast<std::intptr_t>(pipe)};
}

namespace {

enum class Moved { done, failed, timedOut };

struct Transfer {
    Moved how = Moved::failed;
    DWORD bytes = 0;
    DWORD error = 0; // when failed
};

// One read or write on the pipe, waited for at most `limitMs`; cancelled
// when it takes longer.
Transfer transfer(HANDLE pipe, bool writing, void* data, DWORD size, DWORD limitMs) {
    Transfer result;
    OVERLAPPED pending{};
    // Manual reset, because both the timed wait and GetOverlappedResult look at this event: an
    // auto-reset one would be used up by the first and could leave the second waiting.
    pending.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!pending.hEvent) {
        result.error = GetLastError();
        return result;
    }
    const BOOL started = writing ? WriteFile(pipe, data, size, nullptr, &pending)
                                 : ReadFile(pipe, data, size, nullptr, &pending);
    bool cancelled = false;
    // ERROR_IO_PENDING only means the operation is under way; with other errors nothing was
    // started, so the event can be closed at once.
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        result.error = GetLastError();
        CloseHandle(pending.hEvent);
        return result;
    }
    if (!started && WaitForSingleObject(pending.hEvent, limitMs) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &pending);
        cancelled = true;
    }
    // Waits for the cancel too: the buffer must outlive the operation.
    const BOOL finished = GetOverlappedResult(pipe, &pending, &result.bytes, TRUE);
    result.error = finished ? 0 : GetLastError();
    CloseHandle(pending.hEvent);
    // The outcome counts before the cancel: an operation that completed just before CancelIoEx
    // reached it is done, with its bytes counted, not timedOut.
    result.how = finished ? Moved::done : cancelled ? Moved::timedOut : Moved::failed;
    return result;
}

} // namespace

Status write_presence_link(PresenceLink& link, std::string_view bytes,
                           std::chrono::milliseconds limit) {
    if (link.handle == -1)
        return fail("write: not connected");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
        // Rounded up, so that 0.3 ms left still gives a wait of 1 ms and only a spent deadline
        // yields 0 or less.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        DWORD size = bytes.size() < kChunk ? static_cast<DWORD>(bytes.size()) : kChunk;
        Transfer written;
        if (left.count() > 0)
            written = transfer(handle_of(link), true, const_cast<char*>(bytes.data()), size,
                               static_cast<DWORD>(left.count()));
        else
            written.how = Moved::timedOut;
        if (written.how == Moved::timedOut) {
            close_presence_link(link);
            return fail("write: the client stopped reading");
        }
        // Unlike a timeout this leaves the link open; stay_connected closes it when an activity
        // write fails.
        if (written.how == Moved::failed)
            return fail("write: error " + std::to_string(written.error));
        bytes.remove_prefix(written.bytes);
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
        DWORD size = waiting < sizeof(buffer) ? waiting : DWORD(sizeof(buffer));
        // What Peek saw is there: the read does not wait.
        const Transfer got = transfer(handle_of(link), false, buffer, size, 1000);
        if (got.how != Moved::done || got.bytes == 0)
            return;
        total += got.bytes;
    }
}

void close_presence_link(PresenceLink& link) {
    if (link.handle != -1)
        CloseHandle(handle_of(link));
    // Marks the link closed, so a second close does nothing and a later write fails at its first
    // check.
    link.handle = -1;
}

std::uint64_t presence_process_id() {
    return GetCurrentProcessId();
}

} // namespace vh
