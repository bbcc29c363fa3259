/*
 * Keeps a small JSON note of the last installed version in a folder and decides from it whether an
 * offered release should be held back. The version that write_installed_version stores comes back
 * from read_installed_version and is meant to reach refused_offer as `installed`. A memo that
 * cannot be opened or understood reads as no version, so it holds nothing back.
 */
#include "update/install/install_memo.hpp"

#include "update/release/semver.hpp"
#include "window/window_store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace vh {
namespace {

constexpr std::size_t kMemoLimit = 4096;

} // namespace

std::optional<std::string> read_installed_version(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kInstallMemoName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string text(kMemoLimit, '\0');
    std::size_t got = 0;
    // One read may return less than was asked for or be interrupted by a signal, so reading goes
    // on to end of file, an error or the 4096-byte limit.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    text.resize(got);
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends as no version.
    const auto memo = nlohmann::json::parse(text, nullptr, false);
    if (!memo.is_object() || !memo.contains("installed") || !memo["installed"].is_string())
        return std::nullopt;
    return memo["installed"].get<std::string>();
}

Status write_installed_version(const std::filesystem::path& folder,
                               const std::optional<std::string>& version) {
    nlohmann::json memo = nlohmann::json::object();
    if (version)
        memo["installed"] = *version;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return replace_file(folder / kInstallMemoName, memo.dump());
}

std::optional<std::string> refused_offer(const std::optional<std::string>& installed,
                                         const std::string& running, const std::string& offered) {
    // The memo matters only for the very text it names. With 1.3.0 installed and offered, a
    // running 1.2.0 gets the refusal line, while a running 1.3.0 gets nothing.
    if (!installed || *installed != offered)
        return std::nullopt;
    const auto now = parse_semver(running);
    const auto then = parse_semver(offered);
    if (!now || !then || compare_versions(*now, *then) >= 0)
        return std::nullopt;
    return "installing " + offered + " left " + running + " running: " + offered +
           " is not offered again";
}

} // namespace vh
