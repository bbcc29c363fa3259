/*
 * Builds one notice for a plain-text service and one for a markup service, and checks that only
 * the second has its body escaped while both carry an action labelled in the requested language.
 */
#include "content/desktop_notice.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DesktopNotice, EscapesThePagesTextOnlyForMarkupServices) {
    vh::DesktopNotice plain = vh::desktop_notice("Varnholt", "com.varnholt.desktop", "Raid <now>",
                                                 "<a href='x'>Join</a> & go", false, "en");
    EXPECT_EQ(plain.appName, "Varnholt");
    EXPECT_EQ(plain.appIcon, "com.varnholt.desktop");
    EXPECT_EQ(plain.desktopEntry, "com.varnholt.desktop");
    EXPECT_EQ(plain.summary, "Raid <now>");
    EXPECT_EQ(plain.body, "<a href='x'>Join</a> & go");
    EXPECT_EQ(plain.actions, (std::vector<std::string>{"default", "Open"}));
    vh::DesktopNotice marked = vh::desktop_notice("Varnholt", "com.varnholt.desktop", "t",
                                                  "<img src=\"file:///x\"/> & 'q'", true, "th");
    // Each ampersand is escaped once, so the entities made for brackets and quotes are not escaped
    // again.
    EXPECT_EQ(marked.body, "&lt;img src=&quot;file:///x&quot;/&gt; &amp; &apos;q&apos;");
    EXPECT_EQ(marked.actions, (std::vector<std::string>{"default", "เปิด"}));
}

} // namespace
