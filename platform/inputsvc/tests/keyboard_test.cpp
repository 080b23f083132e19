/*
 * Checks how Keyboard turns scancodes and modifiers into key codes and characters, first with its
 * built-in map and then with maps loaded from text and from a file. The map is static state shared
 * by the whole process, so in the second test each step sees what the loads before it left behind.
 * A guard object resets the map when that test ends.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <unistd.h>
#include "platform/inputsvc/Keyboard.h"

namespace {
// Resets the map when the scope ends, which covers an ASSERT that returns early from the test.
struct Reset {
    ~Reset() { Keyboard::resetMap(); }
};
}

TEST(Keyboard, BuiltInMapGivesCodesAndCharacters) {
    struct Case {
        u32 scancode, modifiers, code;
        u8 ch;
    };
    // Shift and caps lock cancel out for a letter: scancode 4 with both gives 'a'. Caps lock
    // leaves a digit alone, so 30 gives '1' with it and '!' with shift.
    const Case cases[] = {
        {4, 0, Key::A, 'a'}, {4, KeyMod::LSHIFT, Key::A, 'A'}, {4, KeyMod::CAPSLOCK, Key::A, 'A'},
        {4, KeyMod::CAPSLOCK | KeyMod::RSHIFT, Key::A, 'a'}, {30, KeyMod::CAPSLOCK, Key::DIGIT1, '1'},
        {30, KeyMod::LSHIFT, Key::DIGIT1, '!'}, {40, 0, Key::ENTER, 0}, {41, 0, Key::ESC, 0}, {44, 0, Key::SPACE, ' '},
        {42, 0, Key::BACKSPACE, 0}, {76, 0, Key::DELETE, 0}, {99, 0, Key::KP_PERIOD, '.'}, {88, 0, Key::KP_ENTER, 0},
        {86, 0, Key::KP_MINUS, '-'}, {87, 0, Key::KP_PLUS, '+'}, {58, 0, Key::F1, 0}, {61, 0, 5, 0},
        {82, 0, Key::UP, 0}, {80, 0, Key::LEFT, 0}, {74, 0, Key::HOME, 0}, {77, 0, Key::END, 0},
    };
    for (const Case& c : cases) {
        u32 code = 0;
        // Starts at 1 so that a row expecting 0 proves that translate wrote the character.
        u8 ch = 1;
        ASSERT_TRUE(Keyboard::translate(c.scancode, c.modifiers, code, ch)) << c.scancode;
        EXPECT_EQ(code, c.code) << c.scancode;
        EXPECT_EQ(ch, c.ch) << c.scancode;
    }
    u32 code;
    u8 ch;
    EXPECT_FALSE(Keyboard::translate(0, 0, code, ch));
    EXPECT_FALSE(Keyboard::translate(5000, 0, code, ch));
    EXPECT_EQ(Keyboard::modifierBit(Key::LCTRL), KeyMod::LCTRL);
    EXPECT_EQ(Keyboard::modifierBit(Key::ALTGR), KeyMod::RALT);
    u32 mods;
    ASSERT_TRUE(Keyboard::keyFor('?', code, mods));
    EXPECT_EQ(code, Key::SLASH);
    EXPECT_EQ(mods, KeyMod::LSHIFT);
    EXPECT_FALSE(Keyboard::keyFor(0xE9, code, mods));
}

TEST(Keyboard, MapFilesReplaceKeysOrAreRefusedWhole) {
    Reset reset;
    std::string error;
    // A German Z and Y swap, and an e acute on the key left of 1.
    ASSERT_TRUE(Keyboard::loadMapText("# German\n0x1C 57 122 90\n29 34 0x79 0x59\n\n  53 14 0xE9 0xC9\r\n", error)) << error;
    u32 code;
    u8 ch;
    // A row reads scancode, key code, plain character, shifted character: 0x1C 57 122 90 gives
    // Key::Z with 'z', or 'Z' with shift.
    ASSERT_TRUE(Keyboard::translate(0x1C, 0, code, ch));
    EXPECT_EQ(code, Key::Z);
    EXPECT_EQ(ch, 'z');
    ASSERT_TRUE(Keyboard::translate(53, KeyMod::LSHIFT, code, ch));
    EXPECT_EQ(ch, 0xC9);
    ASSERT_TRUE(Keyboard::translate(4, 0, code, ch));  // keys the file leaves alone keep their place
    EXPECT_EQ(ch, 'a');
    const char* bad[] = {
        "4 43 97\n",              // three numbers
        "4 43 97 65 1\n",         // five
        "256 43 97 65\n",         // scancode too big
        "4 0 97 65\n",            // key code 0
        "4 43 300 65\n",          // not a Latin-1 character
        "4 43 a A\n",             // not numbers
        "4 43 97 65\n5 x 1 1\n",  // a bad second line refuses the first too
    };
    for (const char* text : bad) {
        error.clear();
        EXPECT_FALSE(Keyboard::loadMapText(text, error)) << text;
        EXPECT_NE(error.find("line"), std::string::npos) << text;
        // Scancode 0x1C got its 'z' from the good load above, so a refused text must not have
        // cleared that.
        ASSERT_TRUE(Keyboard::translate(0x1C, 0, code, ch));
        EXPECT_EQ(ch, 'z') << "the map stays as it was after " << text;
    }
    char path[] = "/tmp/keymapXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "4 43 113 81\n", 12), 12);
    close(fd);
    // mkstemp filled in the name in place, so path now names the real file.
    EXPECT_TRUE(Keyboard::loadMap(String::create(path)));
    ASSERT_TRUE(Keyboard::translate(4, 0, code, ch));
    EXPECT_EQ(ch, 'q');
    unlink(path);
    EXPECT_FALSE(Keyboard::loadMap(String::create(path)));
}
