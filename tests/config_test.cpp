/*
 * Checks how the embedded JSON configuration is read into a typed structure, and how a colour text
 * becomes four channel values. Several tests take the shipped document, change one thing in it and
 * look at the outcome, so a failure points at that change. Some of them edit the text directly,
 * which ties them to the document's exact wording and spacing.
 */
#include "config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vh {
namespace {

// Each call gives a fresh copy to edit. The ordered type keeps the document's key order when
// dumped, where plain nlohmann::json would sort the keys.
nlohmann::ordered_json shipped() {
    return nlohmann::ordered_json::parse(embedded_app_config());
}

TEST(AppConfig, TheShippedDocumentParses) {
    auto cfg = parse_app_config(embedded_app_config());
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->name, "Varnholt");
    EXPECT_EQ(cfg->start, "https://varnholt.example/play");
    EXPECT_EQ(cfg->uaToken, "VarnholtDesktop");
    EXPECT_EQ(cfg->hosts, (std::vector<std::string>{"varnholt.example", "www.varnholt.example",
                                                    "proto.varnholt.example"}));
    EXPECT_EQ(cfg->authInWindow, std::vector<std::string>{"discord.com"});
    EXPECT_EQ(cfg->window.width, 1280);
    EXPECT_EQ(cfg->window.height, 800);
    EXPECT_EQ(cfg->window.minWidth, 800);
    EXPECT_EQ(cfg->window.minHeight, 500);
    EXPECT_EQ(cfg->window.background, "#1b1712");
}

TEST(AppConfig, AMissingKeyAtEitherLevelIsNamed) {
    // "download" is left out because it is not required; a later test erases it without an error.
    for (const char* key : {"name", "start", "uaToken", "hosts", "authInWindow", "window"}) {
        auto doc = shipped();
        doc.erase(key);
        auto cfg = parse_app_config(doc.dump());
        ASSERT_FALSE(cfg) << key;
        // The backquotes are part of the search, so a word such as name or start elsewhere in the
        // message does not count.
        EXPECT_NE(cfg.error().find(std::string("`") + key + "`"), std::string::npos) << cfg.error();
    }
    for (const char* key : {"width", "height", "minWidth", "minHeight", "background"}) {
        auto doc = shipped();
        doc["window"].erase(key);
        auto cfg = parse_app_config(doc.dump());
        ASSERT_FALSE(cfg) << key;
        EXPECT_NE(cfg.error().find(std::string("`") + key + "`"), std::string::npos) << cfg.error();
    }
}

TEST(AppConfig, ADuplicatedKeyIsNamed) {
    // Edited as text because a parsed object cannot hold the same key twice.
    std::string text(embedded_app_config());
    struct Case {
        std::string from, to, key;
    } cases[] = {
        {"\"name\": \"Varnholt\",", "\"name\": \"Varnholt\", \"name\": \"Other\",", "name"},
        {"\"width\": 1280,", "\"width\": 1280, \"width\": 1,", "width"},
    };
    for (const Case& c : cases) {
        std::string doc = text;
        // The text searched for must occur exactly, spaces included. If the embedded document is
        // laid out differently, find returns npos and replace throws std::out_of_range.
        doc.replace(doc.find(c.from), c.from.size(), c.to);
        auto cfg = parse_app_config(doc);
        ASSERT_FALSE(cfg) << c.key;
        EXPECT_EQ(cfg.error(), "duplicate field `" + c.key + "`");
    }
}

TEST(AppConfig, WrongTypesAreErrors) {
    struct Case {
        const char* pointer;
        nlohmann::ordered_json value;
    } cases[] = {
        {"/name", 5},
        {"/start", nullptr},
        {"/uaToken", true},
        {"/hosts", "a.example"},
        {"/hosts/0", 1},
        {"/authInWindow", nlohmann::json::object()},
        {"/window", 1280},
        {"/window/width", "1280"},
        {"/window/background", 0x1b1712},
    };
    // The pointer /hosts/0 replaces one element and leaves the list a list, so element types are
    // checked as well as the list's own.
    for (const Case& c : cases) {
        auto doc = shipped();
        doc[nlohmann::ordered_json::json_pointer(c.pointer)] = c.value;
        auto cfg = parse_app_config(doc.dump());
        ASSERT_FALSE(cfg) << c.pointer;
        EXPECT_NE(cfg.error().find("invalid type"), std::string::npos) << cfg.error();
    }
}

// Unknown keys are ignored at both levels. Whole structures are compared, so a change in any
// compared field would show.
TEST(AppConfig, ExtraKeysAndTheDownloadSectionMakeNoDifference) {
    auto doc = shipped();
    doc["extra"] = {{"deep", {1, 2, 3}}};
    doc["window"]["extra"] = "x";
    doc.erase("download");
    auto without = parse_app_config(doc.dump());
    auto with = parse_app_config(embedded_app_config());
    ASSERT_TRUE(without && with);
    EXPECT_TRUE(*without == *with) << doc.dump();
}

TEST(AppConfig, WholeNumbersWithOrWithoutAFractionAreAlike) {
    auto doc = shipped();
    std::string text = doc.dump();
    // dump() writes no space after the colon, unlike the embedded text. The 12 characters replaced
    // are 7 for the quoted name, 1 for the colon and 4 for the digits.
    text.replace(text.find("\"width\":1280"), 12, "\"width\":1280.0");
    auto cfg = parse_app_config(text);
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->window.width, 1280.0);
}

TEST(AppConfig, EmptyHostListsAreValid) {
    auto doc = shipped();
    // The keys have to be present, but their lists may be empty.
    doc["hosts"] = nlohmann::json::array();
    doc["authInWindow"] = nlohmann::json::array();
    EXPECT_TRUE(parse_app_config(doc.dump()));
}

TEST(AppConfig, NotJsonIsAnError) {
    // "[]" and "null" are valid JSON but not objects, and text after a complete object is also an
    // error.
    for (const char* text : {"", "{", "[]", "{\"name\": \"x\"} trailing", "null"})
        EXPECT_FALSE(parse_app_config(text)) << text;
}

// After any leading "#" signs the text is cut into three pieces of two bytes, and each is read on
// its own, so a bad or missing piece gives 0 and spoils no other. In the last row the two-byte
// character straddles the first and second pieces, so both read 0 and only "12", which is 18,
// remains. Alpha is 255 in each case.
TEST(BackgroundColour, ReadsPiecesAsTheWindowShowsThem) {
    struct Case {
        const char* text;
        Rgba colour;
    } cases[] = {
        {"#1b1712", {27, 23, 18, 255}},
        {"1b1712", {27, 23, 18, 255}},
        {"##1b1712", {27, 23, 18, 255}},
        {"#1B1712", {27, 23, 18, 255}},
        {"#1b17", {27, 23, 0, 255}},        // four digits: blue 0
        {"#zz1712", {0, 23, 18, 255}},      // first pair not hexadecimal: red 0
        {"#1b1712ffee", {27, 23, 18, 255}}, // digits after the sixth ignored
        {"#+f+f+f", {15, 15, 15, 255}},     // a leading "+" per piece is accepted
        {"#-f1712", {0, 23, 18, 255}},
        {"", {0, 0, 0, 255}},
        {"#", {0, 0, 0, 255}},
        {"#\xc3\xa9"
         "1712",
         {0, 23, 18, 255}}, // a multi-byte character fills the first piece
        {"#1\xc3\xa9"
         "712",
         {0, 0, 18, 255}}, // a boundary inside a character reads "00"
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_background(c.text), c.colour) << c.text;
}

} // namespace
} // namespace vh
