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

nlohmann::json read_memo(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kInstallMemoName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    std::string text(kMemoLimit, '\0');
    std::size_t got = 0;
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
    return nlohmann::json::parse(text, nullptr, false);
}

std::optional<std::string> text_member(const nlohmann::json& memo, const char* name) {
    if (!memo.is_object() || !memo.contains(name) || !memo[name].is_string())
        return std::nullopt;
    return memo[name].get<std::string>();
}

Status write_memo(const std::filesystem::path& folder, const nlohmann::json& memo) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return replace_file(folder / kInstallMemoName, memo.dump());
}

} // namespace

std::optional<std::string> read_installed_version(const std::filesystem::path& folder) {
    return text_member(read_memo(folder), "installed");
}

Status write_installed_version(const std::filesystem::path& folder,
                               const std::optional<std::string>& version) {
    nlohmann::json memo = nlohmann::json::object();
    if (version)
        memo["installed"] = *version;
    return write_memo(folder, memo);
}

Status write_replaced_version(const std::filesystem::path& folder, const std::string& installed,
                              const std::string& replaced) {
    return write_memo(folder, {{"installed", installed}, {"replaced", replaced}});
}

std::optional<std::string> take_replaced_version(const std::filesystem::path& folder) {
    const nlohmann::json memo = read_memo(folder);
    auto replaced = text_member(memo, "replaced");
    if (!replaced)
        return std::nullopt;
    // Said once: a memo that cannot be rewritten says nothing rather than
    // the same at every start.
    if (!write_installed_version(folder, text_member(memo, "installed")))
        return std::nullopt;
    return replaced;
}

std::optional<std::string> refused_offer(const std::optional<std::string>& installed,
                                         const std::string& running, const std::string& offered) {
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
