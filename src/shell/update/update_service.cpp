// The update service of the shell: the update check on a thread of its own,
// and the clean-up that must run before the app replaces itself.
#include "shell/shell.hpp"
#include "start/single_instance.hpp"
#include "update/flow/update_flow.hpp"
#include "update/install/handoff.hpp"
#include "update/install/install.hpp"

#include <chrono>
#include <future>
#include <pthread.h>
#include <thread>

namespace vh::shell {

void on_loop_and_wait(std::function<void()> work) {
    if (g_main_context_is_owner(g_main_context_default())) {
        work();
        return;
    }
    struct Call {
        std::function<void()> work;
        std::promise<void> done;
    };
    Call call{std::move(work), {}};
    auto finished = call.done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->work();
            c->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &call);
    finished.wait();
}

namespace {

// From here on the process is replaced or ends: the event loop stops for
// good, so that it neither starts web processes in place of those the
// restart ends nor acts on their ending.
void park_loop() {
    if (g_main_context_is_owner(g_main_context_default()))
        return; // the caller holds the loop: nothing else runs meanwhile
    std::promise<void> parked;
    auto stopped = parked.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            static_cast<std::promise<void>*>(data)->set_value();
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        },
        &parked);
    stopped.wait();
}

} // namespace

void start_update_check(App& app, std::shared_ptr<Desk> desk) {
    std::thread([&app, desk] {
        pthread_setname_np(pthread_self(), "desk-update");
        run_update_check(*desk, app, updater_cfg(), default_update_deps());
    }).detach();
}

void register_exit_cleanup(InstanceLock& lock, guint handOverSource) {
    set_exit_cleanup([&lock, handOverSource] {
        on_loop_and_wait([&lock, handOverSource] {
            g_source_remove(handOverSource);
            // The next process must get the lock, not hand over to this one.
            release_instance(lock);
        });
        park_loop();
    });
}

} // namespace vh::shell
