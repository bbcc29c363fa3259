/*
 * Checks how the quota setting is parsed by site_quota_gib and how storage_shares turns it, with
 * the disk's size in bytes, into fractions of the disk.
 */
#include "start/storage_quota.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

constexpr std::uint64_t kGib = 1ull << 30;

TEST(StorageQuota, TheSettingIsAWholeNumberOfGibFromOne) {
    struct Case {
        const char* setting;
        std::optional<std::uint64_t> gib;
    };
    // 99999999999999999999 does not fit in 64 bits. 1048577, one more than 2^20, would fit and is
    // still refused.
    for (const Case& c :
         {Case{nullptr, std::nullopt}, Case{"", std::nullopt}, Case{"0", std::nullopt},
          Case{"1", 1}, Case{"25", 25}, Case{"-5", std::nullopt}, Case{"+5", std::nullopt},
          Case{"5 ", std::nullopt}, Case{"2.5", std::nullopt}, Case{"10GB", std::nullopt},
          Case{"99999999999999999999", std::nullopt}, Case{"1048577", std::nullopt}})
        EXPECT_EQ(site_quota_gib(c.setting), c.gib) << (c.setting ? c.setting : "(unset)");
}

TEST(StorageQuota, ASiteGetsItsShareBoundedByWhatAllSitesMayUse) {
    struct Case {
        const char* what;
        const char* setting;
        std::uint64_t disk;
        double site;
    };
    // The share is the quota divided by the disk: 50 GiB of 1000 gives 0.05, and the default 0.01
    // is 10 GiB. On 8 GiB that default would exceed the whole disk, so kAllSitesShare caps it.
    for (const Case& c : {
             Case{"default on a large disk", nullptr, 1000 * kGib, 0.01},
             Case{"a setting", "50", 1000 * kGib, 0.05},
             Case{"an unusable setting keeps the default", "lots", 1000 * kGib, 0.01},
             Case{"a disk smaller than the default", nullptr, 8 * kGib, kAllSitesShare},
             Case{"a setting past the disk", "4000", 1000 * kGib, kAllSitesShare},
         }) {
        auto shares = storage_shares(c.setting, c.disk);
        ASSERT_TRUE(shares) << c.what;
        EXPECT_DOUBLE_EQ(shares->site, c.site) << c.what;
        EXPECT_DOUBLE_EQ(shares->allSites, kAllSitesShare) << c.what;
    }
    // A disk size of 0 leaves nothing to divide by, so there are no shares.
    EXPECT_EQ(storage_shares("10", 0), std::nullopt);
}

} // namespace
} // namespace vh
