// Names between the platform's 8-bit strings and UTF-16 units.
#include <gtest/gtest.h>
#include "ntfsdrv/NameCodec.h"

namespace {

TEST(NameCodec, StringsMapToUnitsAndBack) {
    struct Case {
        std::string text;
        NameUnits units;
        std::string back;  // what the units give as a string
    };
    const Case cases[] = {
        {"abc", {'a', 'b', 'c'}, "abc"},
        // UTF-8, two, three and four bytes (a surrogate pair).
        {"\xC5\x91", {0x151}, "\xC5\x91"},
        {"\xE6\xBC\xA2", {0x6F22}, "\xE6\xBC\xA2"},
        {"\xF0\x9D\x84\x9E", {0xD834, 0xDD1E}, "\xF0\x9D\x84\x9E"},
        // Not UTF-8: Latin-1, one unit a byte, and back as Latin-1.
        {"caf\xE9", {'c', 'a', 'f', 0xE9}, "caf\xE9"},
        {"\xFF", {0xFF}, "\xFF"},
        // UTF-8 of a Latin-1 letter comes back as Latin-1.
        {"\xC3\xA9", {0xE9}, "\xE9"},
        // Overlong forms and encoded surrogates are no UTF-8.
        {"\xC0\xAF", {0xC0, 0xAF}, "\xC0\xAF"},
        {"\xED\xA0\x80", {0xED, 0xA0, 0x80}, "\xED\xA0\x80"},
        {"\xE2\x82", {0xE2, 0x82}, "\xE2\x82"},
    };
    for (const Case& c : cases) {
        NameUnits u;
        ASSERT_TRUE(unitsOfString(String::create(c.text), u)) << c.text;
        EXPECT_EQ(u, c.units) << c.text;
        Ref<String> s = stringOfUnits(c.units);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->str(), c.back);
        NameUnits again;
        ASSERT_TRUE(unitsOfString(s, again));
        EXPECT_EQ(again, c.units) << "round trip of " << c.text;
    }
}

TEST(NameCodec, NamesThatCannotBeMappedAreRefused) {
    NameUnits u;
    EXPECT_FALSE(unitsOfString(String::create(""), u));
    EXPECT_FALSE(unitsOfString(nullptr, u));
    EXPECT_FALSE(unitsOfString(String::create("a\0b", 3), u));
    EXPECT_TRUE(unitsOfString(String::create(std::string(255, 'x')), u));
    EXPECT_FALSE(unitsOfString(String::create(std::string(256, 'x')), u));
    // 128 four-byte characters are 256 units.
    std::string wide;
    for (int i = 0; i < 128; i++) wide += "\xF0\x9D\x84\x9E";
    EXPECT_FALSE(unitsOfString(String::create(wide), u));
    // Units of Latin-1 letters whose bytes read as UTF-8 ("Ã©") go out as
    // UTF-8, so that they do not come back as "é".
    Ref<String> s = stringOfUnits({0xC3, 0xA9});
    ASSERT_TRUE(s);
    ASSERT_TRUE(unitsOfString(s, u));
    EXPECT_EQ(u, (NameUnits{0xC3, 0xA9}));
    // A lone surrogate has no string.
    EXPECT_FALSE(stringOfUnits({'a', 0xD800}));
    EXPECT_FALSE(stringOfUnits({0xDC00, 'a'}));
}

}  // namespace
