/*
 * Checks the bytes sent to the chat client: an 8-byte header with opcode and payload length, then
 * JSON text. Page arguments pass through make_presence_update, which fills in defaults and cuts
 * long texts, and activity_frame turns the result into a frame. Expected frames are put together
 * independently and compared byte for byte, so the order of JSON keys counts. The last test covers
 * the configuration that supplies the application id and the default image.
 */
#include "presence/frames.hpp"
#include "presence/presence.hpp"
#include "presence/presence_cfg.hpp"

#include <gtest/gtest.h>
#include <string>

// Page arguments are written with designated initializers; the members
// left out are the arguments the page did not give.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vh {
namespace {

// Writes each number lowest byte first by shifting, whatever the byte order of the machine: a
// length of 300 (0x012c) becomes 2c 01 00 00.
std::string header(std::uint32_t opcode, std::uint32_t length) {
    std::string out;
    for (std::uint32_t value : {opcode, length})
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
}

// Reads bytes 4 to 7, just after the opcode, so the frame must hold at least 8 bytes. The cast to
// unsigned char matters: where char is signed, a byte such as 0x90 would be extended with ones and
// spoil the higher bytes.
std::uint32_t length_field(const std::string& frame) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= std::uint32_t(static_cast<unsigned char>(frame[4 + i])) << (8 * i);
    return length;
}

// Takes the same way as a page's call, so defaults and cuts are in effect: a case that gives no
// details expects "Varnholt" in its payload.
PresenceUpdate from_page(PresenceArgs args) {
    return make_presence_update(args);
}

// The payload is written out without its header, so that the expected length is counted from the
// expected text and not taken from the frame under test.
struct FrameCase {
    const char* name;
    std::string frame;
    std::uint32_t opcode;
    std::string payload; // expected bytes, as the chat client receives them
};

TEST(PresenceFrames, BytesOnTheWire) {
    // Goes out as a JSON string, while the pid goes out as a number.
    const std::uint64_t nonce = 1765000000123;
    const std::uint64_t pid = 4242;
    PresenceUpdate empty = from_page({});
    PresenceUpdate started = from_page({.start = 1700000000000ULL});
    // A start that is given but 0 must produce the same payload as no start at all.
    PresenceUpdate zero = from_page({.start = 0ULL});
    PresenceUpdate thai =
        from_page({.details = "ในเมือง", .state = "กำลังเล่น", .largeImage = "แผนที่"});
    PresenceUpdate escaped = from_page({.details = "a\"b\\c\n\x01/", .state = ""});
    const std::vector<FrameCase> cases = {
        {"handshake", handshake_frame("1246803318640611328"), 0,
         R"({"client_id":"1246803318640611328","v":1})"},
        {"empty arguments", activity_frame(&empty, nonce, pid), 1,
         R"({"args":{"activity":{"assets":{"large_image":"logo","large_text":"Varnholt"},)"
         R"("details":"Varnholt","state":""},"pid":4242},"cmd":"SET_ACTIVITY",)"
         R"("nonce":"1765000000123"})"},
        {"start 0 has no timestamps", activity_frame(&zero, nonce, pid), 1,
         R"({"args":{"activity":{"assets":{"large_image":"logo","large_text":"Varnholt"},)"
         R"("details":"Varnholt","state":""},"pid":4242},"cmd":"SET_ACTIVITY",)"
         R"("nonce":"1765000000123"})"},
        {"start passed on unchanged", activity_frame(&started, nonce, pid), 1,
         R"({"args":{"activity":{"assets":{"large_image":"logo","large_text":"Varnholt"},)"
         R"("details":"Varnholt","state":"","timestamps":{"start":1700000000000}},)"
         R"("pid":4242},"cmd":"SET_ACTIVITY","nonce":"1765000000123"})"},
        {"Thai texts as plain UTF-8", activity_frame(&thai, 7, 1), 1,
         R"({"args":{"activity":{"assets":{"large_image":"แผนที่","large_text":"ในเมือง"},)"
         R"("details":"ในเมือง","state":"กำลังเล่น"},"pid":1},"cmd":"SET_ACTIVITY","nonce":"7"})"},
        {"standard escapes", activity_frame(&escaped, 0, 1), 1,
         R"({"args":{"activity":{"assets":{"large_image":"logo","large_text":"a\"b\\c\n\u0001/"},)"
         R"("details":"a\"b\\c\n\u0001/","state":""},"pid":1},"cmd":"SET_ACTIVITY","nonce":"0"})"},
        {"clearing", activity_frame(nullptr, nonce, pid), 1,
         R"({"args":{"activity":null,"pid":4242},"cmd":"SET_ACTIVITY","nonce":"1765000000123"})"},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame,
                  header(c.opcode, static_cast<std::uint32_t>(c.payload.size())) + c.payload);
    }
}

// Both texts have three characters, so the frames differ only through the bytes per character: 6
// more in each of two places, 12 in all. A length counted in characters would come out equal for
// both and leave the end of the Thai payload unread.
TEST(PresenceFrames, LengthCountsUtf8BytesNotCharacters) {
    PresenceUpdate thai = from_page({.details = "ไทย"}); // 3 characters, 9 bytes
    std::string withThai = activity_frame(&thai, 1, 1);
    PresenceUpdate ascii = from_page({.details = "abc"});
    std::string withAscii = activity_frame(&ascii, 1, 1);
    // The length covers the payload alone, without the 8 bytes of the header.
    EXPECT_EQ(length_field(withThai), withThai.size() - 8);
    // Twice in the payload (details and the image's hover text).
    EXPECT_EQ(length_field(withThai) - length_field(withAscii), 2u * (9 - 3));
}

// The chat client refuses details or state beyond 128 characters: the page's
// texts are cut there, counted in scalar values and never inside one.
TEST(PresenceUpdate, LongTextsAreCutAtTheClientsLimitOnACharacterBoundary) {
    const std::string thai = "ก";           // 3 bytes
    const std::string emoji = "\U0001F600"; // 4 bytes
    // Repeats a whole byte sequence; the std::string constructor used for the ASCII cases can
    // repeat just a single byte.
    auto times = [](const std::string& text, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += text;
        return out;
    };
    struct Case {
        const char* name;
        std::string given;
        std::string kept;
    };
    // The limit of 128 counts characters, so the bytes kept vary. 127 times "a" plus one Thai
    // character is 128 characters in 130 bytes: a cut at byte 128 would split the Thai character,
    // and only the "b" after it may go.
    const std::vector<Case> cases = {
        {"short", "abc", "abc"},
        {"exactly the limit", std::string(128, 'a'), std::string(128, 'a')},
        {"one over", std::string(129, 'a'), std::string(128, 'a')},
        {"a flood's 60 KB", std::string(60 * 1024, 'x'), std::string(128, 'x')},
        {"Thai: 128 characters, 384 bytes", times(thai, 200), times(thai, 128)},
        {"a 3-byte character across byte 128", std::string(127, 'a') + thai + "b",
         std::string(127, 'a') + thai},
        {"4-byte characters", times(emoji, 130), times(emoji, 128)},
        {"a 4-byte character last", std::string(127, 'a') + emoji + emoji,
         std::string(127, 'a') + emoji},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_page({.details = c.given}).details, c.kept);
        EXPECT_EQ(from_page({.state = c.given}).state, c.kept);
    }
    // The defaults stay as they were.
    EXPECT_EQ(from_page({.details = ""}).details, "Varnholt");
    // Unlike details, an empty state gets no default.
    EXPECT_EQ(from_page({.state = ""}).state, "");
    // The hover text repeats the cut details: the frame stays small.
    PresenceUpdate flood =
        from_page({.details = std::string(60 * 1024, 'x'), .state = std::string(60 * 1024, 'y')});
    // After the cut, details appears twice and state once: 3 times 128 is 384 bytes, which leaves
    // about 200 for the JSON around them.
    EXPECT_LT(activity_frame(&flood, 1, 1).size(), 600u);
}

TEST(PresenceFrames, TextThatIsNotUtf8GoesOutAsAnEmptyPayload) {
    // Neither byte can occur in UTF-8, and cutting does not repair the text, so it reaches
    // activity_frame as given.
    PresenceUpdate broken = from_page({.details = std::string("\xff\xfe")});
    // The result is a header alone, opcode 1 and length 0, and no exception leaves the call.
    EXPECT_EQ(activity_frame(&broken, 1, 1), header(1, 0));
}

TEST(PresenceConfig, EmbeddedDocumentAndItsReading) {
    auto embedded = parse_presence_cfg(embedded_presence_config());
    ASSERT_TRUE(embedded.has_value()) << embedded.error();
    // The embedded document and the built-in values must agree, so a change to one has to be made
    // to the other as well.
    EXPECT_EQ(*embedded, builtin_presence_cfg());
    EXPECT_EQ(read_presence_cfg(), builtin_presence_cfg());
    EXPECT_EQ(embedded->largeImage, "logo");
    // The id is held as text: 19 digits are more than a double can represent exactly.
    EXPECT_EQ(embedded->applicationId.size(), 19u);
    EXPECT_EQ(embedded->applicationId.find_first_not_of("0123456789"), std::string::npos);

    struct Case {
        const char* text;
        bool valid;
    };
    // Both keys must be present and be strings; an additional key is passed over and does not make
    // the document invalid.
    for (const Case& c : std::vector<Case>{
             {R"({"applicationId":"1","largeImage":"x","other":5})", true},
             {R"({"applicationId":"1"})", false},
             {R"({"applicationId":1,"largeImage":"x"})", false},
             {R"({"applicationId":"1","largeImage":null})", false},
             {R"(["applicationId"])", false},
             {"not json", false},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_presence_cfg(c.text).has_value(), c.valid);
    }
    EXPECT_EQ(*parse_presence_cfg(R"({"applicationId":"1","largeImage":"x","other":5})"),
              (PresenceCfg{"1", "x"}));
}

} // namespace
} // namespace vh
