/*
 * Checks when a version change is announced and which language the strips' notices and close label
 * use.
 */
#include "window/strips.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

TEST(Strips, AnUpdateIsAnnouncedOnlyAfterTheVersionChanged) {
    // A known earlier version counts when it differs, in either direction: 1.3.0 to 1.2.0 is
    // announced like 1.1.2 to 1.2.0. No version and an empty one both mean no announcement.
    const std::tuple<std::optional<std::string>, const char*, bool> cases[] = {
        {std::nullopt, "1.2.0", false}, // an ordinary start
        {"1.1.2", "1.2.0", true},
        {"1.2.0", "1.2.0", false}, // a release of the same version
        {"", "1.2.0", false},
        {"1.3.0", "1.2.0", true}, // an older release still changed what runs
    };
    for (const auto& [from, running, announced] : cases) {
        SCOPED_TRACE(from.value_or("(none)"));
        EXPECT_EQ(announces_update(from, running), announced);
    }
}

TEST(Strips, NoticesSpeakTheGamesLanguage) {
    EXPECT_EQ(updated_notice("1.2.0", "en"), "Varnholt is now at version 1.2.0");
    EXPECT_EQ(full_screen_notice("en"), "Press F11 or Esc to leave full screen");
    EXPECT_EQ(strip_close_label("en"), "Close");
    // The exact "en" gives English; an empty, unknown or differently cased language falls back to
    // Thai.
    for (const char* lang : {"th", "", "EN", "fr"}) {
        SCOPED_TRACE(lang);
        EXPECT_EQ(updated_notice("1.2.0", lang), "แอป Varnholt อัปเดตเป็นเวอร์ชัน 1.2.0 แล้ว");
        EXPECT_EQ(full_screen_notice(lang), "กด F11 หรือ Esc เพื่อออกจากเต็มจอ");
        EXPECT_EQ(strip_close_label(lang), "ปิด");
    }
}

} // namespace
} // namespace vh
