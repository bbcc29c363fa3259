#pragma once
// How much a site may store. The web view's own default is 1 GiB a site;
// a game that keeps its assets offline needs what a browser gives it.
#include <cstdint>
#include <optional>

namespace vh {

// Each site's share by default, as chromium gives one; VARNHOLT_STORAGE_GB
// (a whole number of GiB, at least 1) sets it.
inline constexpr std::uint64_t kDefaultSiteQuotaGib = 10;
// All sites together, of the disk that holds the web view's data, as in
// chromium; one site's share never goes past it.
inline constexpr double kAllSitesShare = 0.6;

std::optional<std::uint64_t> site_quota_gib(const char* setting);

// The web view's quotas as shares of the disk ("origin-storage-ratio",
// "total-storage-ratio").
struct StorageShares {
    double site = 0;
    double allSites = 0;
    bool operator==(const StorageShares&) const = default;
};

// Nothing when the disk's size is unknown (the web view's default stays).
std::optional<StorageShares> storage_shares(const char* setting, std::uint64_t diskBytes);

} // namespace vh
