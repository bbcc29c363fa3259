/*
 * Runs the thread that keeps the latest activity shown. run_presence_loop holds the current update
 * and moves between three states: idle while it is off, backing off when no index connects, and
 * stay_connected, which resends until a write fails, the activity is turned off or the channel
 * closes. Updates are polled for between sleeps, so a change waits for the running sleep to end.
 * start_presence_thread ties the channel, the slot and the thread together, and the thread ends
 * once the last sender is gone.
 */
#include "presence/loop.hpp"

#include "presence/frames.hpp"
#include "presence/link.hpp"

#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace vh {
namespace {

// Stops on closed as well as on empty. Closing is not lost by that, because sendersGone stays set
// and the next try_receive reports it again.
void take_all_queued(const PresenceReceiver& receiver, PresenceUpdate& current) {
    for (;;) {
        Receipt receipt = try_receive(receiver);
        if (receipt.kind != Received::update)
            return;
        current = std::move(receipt.update);
    }
}

bool connect(PresenceEndpoint& endpoint) {
    for (int index = 0; index < kPresenceIndices; ++index) {
        if (endpoint.open(index))
            return true;
    }
    return false;
}

// The connected state. Returns false when the channel closed.
bool stay_connected(const PresenceReceiver& receiver, PresenceUpdate& current,
                    PresenceEndpoint& endpoint, const PresenceSystem& system) {
    // The client's answer is never awaited: a failed handshake shows at the
    // first activity write.
    (void)endpoint.write(handshake_frame(system.cfg().applicationId));
    for (;;) {
        // Comes before each activity write, since nothing else in the loop reads the replies.
        endpoint.discard_incoming();
        Receipt receipt = try_receive(receiver);
        if (receipt.kind == Received::closed) {
            endpoint.close();
            return false;
        }
        if (receipt.kind == Received::update) {
            current = std::move(receipt.update);
            // Turning off sends one clearing command and closes. The back-off still applies, so an
            // activity turned on right afterwards is shown only once those 15 seconds have passed.
            if (!current.on) {
                (void)endpoint.write(activity_frame(nullptr, system.now_ms(), system.pid));
                endpoint.close();
                system.sleep(kPresenceBackOff);
                return true;
            }
        }
        if (!endpoint.write(activity_frame(&current, system.now_ms(), system.pid))) {
            endpoint.close();
            system.sleep(kPresenceBackOff);
            return true;
        }
        // With no new update the same activity goes out again after 800 ms, with a nonce from the
        // current clock; this is also how a lost connection is noticed.
        system.sleep(kPresenceResend);
    }
}

void name_this_thread() {
#if defined(_WIN32)
    // Named threads exist from Windows 10 1607 on; older systems skip it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
    if (found) {
        auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
        (void)set(GetCurrentThread(), L"desk-presence");
    }
#else
    (void)pthread_setname_np(pthread_self(), "desk-presence");
#endif
}

} // namespace

void run_presence_loop(const PresenceReceiver& receiver, PresenceEndpoint& endpoint,
                       const PresenceSystem& system) {
    // Starts switched off, overriding the struct's default of on, so nothing is opened before a
    // page has sent an update.
    PresenceUpdate current;
    current.on = false;
    for (;;) {
        Receipt receipt = try_receive(receiver);
        if (receipt.kind == Received::closed)
            return;
        if (receipt.kind == Received::update)
            current = std::move(receipt.update);
        if (!current.on) {
            system.sleep(kPresenceIdlePoll);
        } else if (!connect(endpoint)) {
            system.sleep(kPresenceBackOff);
        } else if (!stay_connected(receiver, current, endpoint, system)) {
            return;
        }
        // While idle or backing off, queued updates merge: the last counts.
        take_all_queued(receiver, current);
    }
}

PresenceEndpoint system_presence_endpoint() {
    return system_presence_endpoint(kPresenceWriteLimit);
}

PresenceEndpoint system_presence_endpoint(std::chrono::milliseconds writeLimit) {
    // The four functions share this one link, so what open stores is what write, discard_incoming
    // and close act on, wherever the endpoint is moved or copied.
    auto link = std::make_shared<PresenceLink>();
    PresenceEndpoint endpoint;
    endpoint.open = [link](int index) {
        auto env = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
        for (const std::string& name : presence_endpoint_names(index, env)) {
            if (auto opened = open_presence_link(name)) {
                *link = *opened;
                return true;
            }
        }
        return false;
    };
    endpoint.write = [link, writeLimit](std::string_view frame) {
        return write_presence_link(*link, frame, writeLimit);
    };
    endpoint.discard_incoming = [link] { discard_presence_input(*link); };
    endpoint.close = [link] { close_presence_link(*link); };
    return endpoint;
}

PresenceSystem system_presence_system() {
    PresenceSystem system;
    system.now_ms = [] {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        auto ms = std::chrono::floor<std::chrono::milliseconds>(since).count();
        // A clock set before 1970 gives a negative count, which would turn into a huge number when
        // made unsigned.
        return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
    };
    system.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    system.pid = presence_process_id();
    return system;
}

bool start_presence_thread(PresenceEndpoint endpoint, PresenceSystem system) {
    PresenceChannel channel = make_presence_channel();
    {
        PresenceSlot& slot = presence_slot();
        std::lock_guard hold(slot.lock);
        // A later call finds the slot filled and keeps the first sender. Its own channel then has
        // no sender left after the reset below, and its thread ends at the first try_receive.
        if (!slot.send) {
            slot.send = [sender = channel.sender](PresenceUpdate update) {
                (void)send_update(sender, std::move(update));
            };
        }
    }
    channel.sender = {};
    try {
        std::thread thread([receiver = std::move(channel.receiver), endpoint = std::move(endpoint),
                            system = std::move(system)]() mutable {
            name_this_thread();
            run_presence_loop(receiver, endpoint, system);
        });
        thread.detach();
    } catch (const std::system_error&) {
        // The receiving end went with the thread's closure: sends are dropped.
        return false;
    }
    return true;
}

bool start_presence() {
    return start_presence_thread(system_presence_endpoint(), system_presence_system());
}

} // namespace vh
