// The real operations behind the update flow.
#include "update/fetch/download.hpp"
#include "update/flow/update_flow.hpp"
#include "update/install/install.hpp"
#include "update/release/minisign.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vh {
namespace {

// The text and its line feed go out in one fwrite, so a line logged by another thread cannot land
// between them.
void write_stderr(const std::string& line) {
    const std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

} // namespace

UpdateDeps default_update_deps() {
    UpdateDeps deps;
    deps.delay = update_check_delay();
    deps.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
    // An unset variable gives nullopt, while one set to nothing gives an empty string. The value
    // is copied because the storage getenv points to may change later.
    deps.env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
    // The lambda picks the one-argument overload, which fills in this_build(); std::function could
    // not choose between the overloads from the bare name.
    deps.check = [](const UpdaterCfg& cfg) { return check_for_release(cfg); };
    deps.download = download_release;
    deps.verify = [](std::string_view payload, const ReleaseOffer& offer) {
        return verify_release(payload, offer.signature, offer.settings.pubkey, offer.version,
                              offer.settings.requireSignedVersion);
    };
    deps.install = install_release;
    deps.restart = restart_app;
    deps.log = write_stderr;
    deps.now = [] { return ProgressClock::now(); };
    return deps;
}

} // namespace vh
