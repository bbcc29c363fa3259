#include "start/storage_quota.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace vh {

std::optional<std::uint64_t> site_quota_gib(const char* setting) {
    if (setting == nullptr)
        return std::nullopt;
    std::string_view text(setting);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::uint64_t gib = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), gib);
    // Past a million GiB is no disk's size: a slip, not a wish.
    if (error != std::errc() || end != text.data() + text.size() || gib < 1 || gib > (1u << 20))
        return std::nullopt;
    return gib;
}

std::optional<StorageShares> storage_shares(const char* setting, std::uint64_t diskBytes) {
    if (diskBytes == 0)
        return std::nullopt;
    const double quota =
        static_cast<double>(site_quota_gib(setting).value_or(kDefaultSiteQuotaGib)) * (1ull << 30);
    return StorageShares{std::min(quota / static_cast<double>(diskBytes), kAllSitesShare),
                         kAllSitesShare};
}

} // namespace vh
