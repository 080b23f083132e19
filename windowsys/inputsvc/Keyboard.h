#pragma once
#include <string>
#include "platform/inputcodes/KeyCodes.h"
#include "platform/system/String.h"

// Turns physical keys into key codes and Latin-1 characters.
//
// A physical key is its scan code of the PC set 1 (what a PS/2 keyboard
// sends on the raw input path): 1 to 127, and keys sent with the prefix 0xE0
// as 57344 (0xE000) plus their code. USB usages (what SDL reports) are turned
// into these first. A built-in map covers a US layout; loadMap replaces
// entries from a map file.
//
// Map file format (text, Latin-1): one key per line,
//     scancode keycode char shiftchar
// four numbers, decimal or 0x hexadecimal, separated by blanks: the scan
// code as above, the key code (1 to 255, platform/inputcodes/KeyCodes.h), and
// the Latin-1 character the key gives without and with Shift (0 for none).
// Key codes name the physical keys, the same in every map; the characters
// follow the layout. Text after '#' is a comment; blank lines are skipped.
// Example, German: the key of Y on a US keyboard gives z and Z:
//     21 34 122 90
// A file with any bad line is refused whole and the map stays as it was.
class Keyboard {
public:
    // From the embedded file system, else a host path; false (with a line on
    // the debug channel naming the first bad line) when it cannot be used.
    static bool loadMap(const Ref<String>& name);
    static bool loadMapText(const std::string& text, std::string& error);
    // Back to the built-in map.
    static void resetMap();

    // False for a scan code the map does not know. Shift (or Caps Lock for
    // letters) picks the second character.
    static bool translate(u32 scancode, u32 modifiers, u32& code, u8& character);
    // The scan code of a key by its USB HID usage (4 is A, 40 Return); 0 for none.
    static u32 fromUsbUsage(u32 usage);
    // The modifier bit of a key code (0 for other keys).
    static u32 modifierBit(u32 code);
    // The character a key code gives (0 for none), for synthetic input.
    static u8 characterOf(u32 code, u32 modifiers);
    // A key code and modifiers that type the character; false when no key gives it.
    static bool keyFor(u8 character, u32& code, u32& modifiers);
};
