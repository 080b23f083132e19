/*
 * Checks the key map through its public functions: lookups in the built-in map, USB conversion,
 * the reverse lookup, and loading of map text and files. The map is shared by the whole process,
 * so the test that changes it puts the built-in one back when it ends.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <unistd.h>
#include "windowsys/inputsvc/Keyboard.h"

namespace {
// A destructor also runs when a failed ASSERT leaves the test early, so no changed map reaches
// later tests.
struct Reset {
    ~Reset() { Keyboard::resetMap(); }
};
}

TEST(Keyboard, BuiltInMapGivesCodesAndCharacters) {
    struct Case {
        u32 scancode, modifiers, code;
        u8 ch;
    };
    // Scan codes of the PC set 1; 0xE000 and up the keys sent after 0xE0.
    const Case cases[] = {
        {0x1E, 0, Key::A, 'a'},
        {0x1E, KeyMod::LSHIFT, Key::A, 'A'},
        {0x1E, KeyMod::CAPSLOCK, Key::A, 'A'},
        {0x1E, KeyMod::CAPSLOCK | KeyMod::RSHIFT, Key::A, 'a'},
        {0x02, KeyMod::CAPSLOCK, Key::DIGIT1, '1'},
        {0x02, KeyMod::LSHIFT, Key::DIGIT1, '!'},
        {0x1C, 0, Key::ENTER, 0},
        {0x01, 0, Key::ESC, 0},
        {0x39, 0, Key::SPACE, ' '},
        {0x0E, 0, Key::BACKSPACE, 0},
        {0xE053, 0, Key::DELETE, 0},
        {0x53, 0, Key::KP_PERIOD, '.'},
        {0xE01C, 0, Key::KP_ENTER, 0},
        {0x4A, 0, Key::KP_MINUS, '-'},
        {0x4E, 0, Key::KP_PLUS, '+'},
        {0x3B, 0, Key::F1, 0},
        {0x3E, 0, 5, 0},
        {0xE048, 0, Key::UP, 0},
        {0xE04B, 0, Key::LEFT, 0},
        {0xE047, 0, Key::HOME, 0},
        {0xE04F, 0, Key::END, 0},
        {0x58, 0, Key::F12, 0},
        {0x2C, 0, Key::Z, 'z'},
        {0xE038, 0, Key::ALTGR, 0},
    };
    // The rows pair up rules: Caps Lock with Shift gives 'a' again, and Caps Lock does nothing to
    // a digit. 0x53 and 0xE053 must stay different keys. 0x3E is the fourth function key, Key::F1
    // + 3, written as the plain number 5.
    for (const Case& c : cases) {
        u32 code = 0;
        // Starts at 1, so keys without a character must really write 0.
        u8 ch = 1;
        ASSERT_TRUE(Keyboard::translate(c.scancode, c.modifiers, code, ch)) << c.scancode;
        EXPECT_EQ(code, c.code) << c.scancode;
        EXPECT_EQ(ch, c.ch) << c.scancode;
    }
    u32 code;
    u8 ch;
    // Code 0 has a slot but no key in it; 0x80 and 0xE080 have no slot at all.
    EXPECT_FALSE(Keyboard::translate(0, 0, code, ch));
    EXPECT_FALSE(Keyboard::translate(0x80, 0, code, ch));
    EXPECT_FALSE(Keyboard::translate(0xE080, 0, code, ch));
    // USB usages (SDL's scancodes) reach the same keys.
    struct Usb {
        u32 usage, scan;
    };
    // Usage 200 lies in the gap between 101 and 224, so it gives 0 like usage 0.
    for (Usb u : {Usb{4, 0x1E}, Usb{40, 0x1C}, Usb{44, 0x39}, Usb{76, 0xE053}, Usb{82, 0xE048}, Usb{99, 0x53},
                  Usb{88, 0xE01C}, Usb{69, 0x58}, Usb{230, 0xE038}, Usb{0, 0}, Usb{200, 0}})
        EXPECT_EQ(Keyboard::fromUsbUsage(u.usage), u.scan) << u.usage;
    EXPECT_EQ(Keyboard::modifierBit(Key::LCTRL), KeyMod::LCTRL);
    EXPECT_EQ(Keyboard::modifierBit(Key::ALTGR), KeyMod::RALT);
    u32 mods;
    // No key gives '?' unshifted, so the answer must carry a Shift bit.
    ASSERT_TRUE(Keyboard::keyFor('?', code, mods));
    EXPECT_EQ(code, Key::SLASH);
    EXPECT_EQ(mods, KeyMod::LSHIFT);
    EXPECT_FALSE(Keyboard::keyFor(0xE9, code, mods));
}

TEST(Keyboard, MapFilesReplaceKeysOrAreRefusedWhole) {
    Reset reset;
    std::string error;
    // German Z and Y swap their characters, an e acute on the key left of 1, and an extended key.
    ASSERT_TRUE(
        Keyboard::loadMapText("# German\n21 34 122 90   # the key of Y\n0x2C 57 0x79 0x59\n\n  41 14 0xE9 0xC9\r\n"
                              "57427 82 0 0\n",
                              error))
        << error;
    u32 code;
    u8 ch;
    // 21 is 0x15, the key of Y. Its key code stays and only the characters change.
    ASSERT_TRUE(Keyboard::translate(21, 0, code, ch));
    EXPECT_EQ(code, Key::Q + 5);  // still the key of Y
    EXPECT_EQ(ch, 'z');
    ASSERT_TRUE(Keyboard::translate(0x2C, KeyMod::LSHIFT, code, ch));
    EXPECT_EQ(code, Key::Z);
    EXPECT_EQ(ch, 'Y');
    // This line of the text ends in a carriage return, which must not count as a field or spoil
    // the last number.
    ASSERT_TRUE(Keyboard::translate(41, KeyMod::LSHIFT, code, ch));
    EXPECT_EQ(ch, 0xC9);
    // 57427 is 57344 + 83, the decimal form of 0xE053.
    ASSERT_TRUE(Keyboard::translate(0xE053, 0, code, ch));
    EXPECT_EQ(code, Key::DELETE);
    ASSERT_TRUE(Keyboard::translate(0x1E, 0, code, ch));  // keys the file leaves alone keep their place
    EXPECT_EQ(ch, 'a');
    const char* bad[] = {
        "4 43 97\n",              // three numbers
        "4 43 97 65 1\n",         // five
        "128 43 97 65\n",         // not a scan code
        "57472 43 97 65\n",       // nor this (0xE080)
        "4 0 97 65\n",            // key code 0
        "4 43 300 65\n",          // not a Latin-1 character
        "4 43 a A\n",             // not numbers
        "4 43 97 65\n5 x 1 1\n",  // a bad second line refuses the first too
    };
    for (const char* text : bad) {
        // Cleared so that the message of the previous round cannot pass for this one.
        error.clear();
        EXPECT_FALSE(Keyboard::loadMapText(text, error)) << text;
        EXPECT_NE(error.find("line"), std::string::npos) << text;
        // 'z' shows that the German map is still active; falling back to the built-in map would
        // give 'y'.
        ASSERT_TRUE(Keyboard::translate(21, 0, code, ch));
        EXPECT_EQ(ch, 'z') << "the map stays as it was after " << text;
    }
    char path[] = "/tmp/keymapXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The text is 13 characters long with its newline. It makes key 30, the A key, type 113 and
    // 81, which are q and Q.
    ASSERT_EQ(write(fd, "30 43 113 81\n", 13), 13);
    close(fd);
    EXPECT_TRUE(Keyboard::loadMap(String::create(path)));
    ASSERT_TRUE(Keyboard::translate(30, 0, code, ch));
    EXPECT_EQ(ch, 'q');
    // With the file gone, the same name must now fail to load.
    unlink(path);
    EXPECT_FALSE(Keyboard::loadMap(String::create(path)));
}
