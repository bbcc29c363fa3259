// The one UTF-8 reader that the signature file, the update feed's address
// and download names share.
#include "base/utf8.hpp"

#include <gtest/gtest.h>
#include <string>

namespace vh {
namespace {

TEST(Utf8, TakesScalarValuesAndRefusesWhatIsNotOne) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"Varnholt", true},
        {"ผู้เล่น", true},
        {"\xF0\x9F\x8E\xAE", true},  // four bytes: U+1F3AE
        {"\xC0\x80", false},         // overlong NUL
        {"\xE0\x80\xAF", false},     // overlong "/"
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE0\xB8", false}, // cut short at the end
        {"\x80", false},     // a lone continuation byte
        {"a\xFF"
         "b",
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, DecodesOneValueAndStepsOneByteOverAFault) {
    std::size_t length = 0;
    EXPECT_EQ(decode_utf8("\xE0\xB8\x9C!", 0, length), U'\u0E1C');
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(decode_utf8("\xED\xA0\x80", 0, length), std::nullopt);
    EXPECT_EQ(length, 1u);
}

} // namespace
} // namespace vh
