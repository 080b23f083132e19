// The keyboard maps in the embedded file system: well formed, the same key
// codes in every map, and each map's own letters where the layouts differ.
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include "platform/system/EmbFile.h"

namespace {
// What a map line holds after its scan code. The characters are Latin-1 codes, and 0 means that
// the key gives no character in that state.
struct Key {
    u32 code = 0;
    u32 ch = 0;
    u32 shifted = 0;
};

// Scan code to key; fails the test on a line that is not four numbers.
std::map<u32, Key> loadMap(const char* name) {
    std::map<u32, Key> keys;
    Ref<EmbFile> f = EmbFile::open(name);
    EXPECT_TRUE(f) << name;
    // A fatal assertion cannot be used in a function that returns a value, so a missing map is
    // reported above and comes back empty.
    if (!f) return keys;
    std::string text = f->readAll();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Cuts off a comment; without a '#' find gives npos and the whole line stays.
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        std::istringstream in(line);
        u32 scan, code, ch, shifted;
        std::string rest;
        // Four decimal numbers must be read and a fifth word must not: "16 20 113 81" passes, "16
        // 20 113" and "16 20 113 81 x" fail.
        EXPECT_TRUE(in >> scan >> code >> ch >> shifted && !(in >> rest)) << name << ": " << line;
        // emplace keeps the first entry of a repeated scan code and returns false for the second,
        // which exposes the duplicate.
        EXPECT_TRUE(keys.emplace(scan, Key{code, ch, shifted}).second) << name << ": scan code twice: " << scan;
        EXPECT_LT(ch, 256u) << name << ": " << line;
        EXPECT_LT(shifted, 256u) << name << ": " << line;
    }
    return keys;
}

// Marks the keys whose scan code has an E0 prefix: 0xE053 is then a different key from 0x53, the
// decimal point of the keypad.
constexpr u32 EXT = 0xE000;
}  // namespace

// The US map is the reference: its key codes must be unique and include the listed ones, and the
// other four maps must give the same code for the same scan code.
TEST(KeyboardMaps, SameKeyCodesInEveryMapAndTheCodesTheScreensUse) {
    std::map<u32, Key> us = loadMap("/emb/us.klayout");
    std::set<u32> codes;
    for (const auto& [scan, k] : us) EXPECT_TRUE(codes.insert(k.code).second) << "key code twice: " << k.code;
    for (u32 c : {1u, 2u, 5u, 27u, 41u, 71u, 80u, 82u, 83u, 85u, 86u, 87u, 88u, 92u, 96u, 105u})
        EXPECT_TRUE(codes.count(c)) << c;
    // Escape, F1, F4, Backspace, Enter, Space, the arrows, keypad minus, plus and decimal point.
    struct Case {
        u32 scan, code;
    } fixed[] = {{0x01, 1},        {0x3B, 2},        {0x3E, 5},        {0x0E, 27},
                 {0x1C, 41},       {0x39, 71},       {EXT | 0x47, 80}, {EXT | 0x53, 82},
                 {EXT | 0x4F, 83}, {EXT | 0x48, 85}, {EXT | 0x4B, 86}, {EXT | 0x50, 87},
                 {EXT | 0x4D, 88}, {0x4A, 92},       {0x4E, 96},       {0x53, 105}};
    // A scan code that the map lacks yields a new Key with code 0, which matches none of the
    // expected codes.
    for (const Case& c : fixed) EXPECT_EQ(us[c.scan].code, c.code) << c.scan;
    for (const char* name : {"/emb/de.klayout", "/emb/fr.klayout", "/emb/it.klayout", "/emb/pt.klayout"}) {
        std::map<u32, Key> m = loadMap(name);
        // Equal sizes together with the lookup of each US scan code below rule out both missing
        // and additional keys.
        ASSERT_EQ(m.size(), us.size()) << name;
        for (const auto& [scan, k] : us) EXPECT_EQ(m[scan].code, k.code) << name << " " << scan;
        EXPECT_EQ(m[0x39].ch, u32(' ')) << name;
    }
}

// Samples the places where the layouts part: scan code 0x15 is z on the German map, and 0x10 is q
// on the US map but a on the French one.
TEST(KeyboardMaps, EachLayoutsOwnCharacters) {
    struct Case {
        const char* map;
        u32 scan;
        u32 ch, shifted;
    } cases[] = {
        {"/emb/us.klayout", 0x10, 'q', 'Q'},   {"/emb/us.klayout", 0x03, '2', '@'},
        {"/emb/us.klayout", 0x53, '.', 0},     {"/emb/de.klayout", 0x15, 'z', 'Z'},
        {"/emb/de.klayout", 0x2C, 'y', 'Y'},   {"/emb/de.klayout", 0x0C, 0xDF, '?'},
        {"/emb/de.klayout", 0x27, 0xF6, 0xD6}, {"/emb/de.klayout", 0x53, ',', 0},
        {"/emb/fr.klayout", 0x10, 'a', 'A'},   {"/emb/fr.klayout", 0x1E, 'q', 'Q'},
        {"/emb/fr.klayout", 0x27, 'm', 'M'},   {"/emb/fr.klayout", 0x03, 0xE9, '2'},
        {"/emb/fr.klayout", 0x32, ',', '?'},   {"/emb/it.klayout", 0x1A, 0xE8, 0xE9},
        {"/emb/it.klayout", 0x27, 0xF2, 0xE7}, {"/emb/pt.klayout", 0x27, 0xE7, 0xC7},
        {"/emb/pt.klayout", 0x0D, 0xAB, 0xBB}, {"/emb/us.klayout", 0x1C, 0, 0},  // Enter: a key without a character
    };
    std::map<std::string, std::map<u32, Key>> maps;
    for (const Case& c : cases) {
        // Each map is loaded once and kept, so a malformed line in it is reported once and not
        // again for each case.
        if (!maps.count(c.map)) maps[c.map] = loadMap(c.map);
        const Key& k = maps[c.map][c.scan];
        EXPECT_EQ(k.ch, c.ch) << c.map << " " << c.scan;
        EXPECT_EQ(k.shifted, c.shifted) << c.map << " " << c.scan;
    }
}
