/*
 * Keeps one process-wide table of 256 keys, indexed by a slot computed from the scan code, and
 * answers lookups from it in both directions. The built-in table is written by USB usage and
 * converted through usbToSet1, so both input paths share one numbering. Loading parses into a
 * private copy and swaps it in under mapLock only when the whole text is good. Lookups take the
 * same lock and copy their results out before releasing it.
 */
#include "Keyboard.h"
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include "platform/system/ResourceFile.h"
#include "platform/system/Stream.h"

namespace {
// A key code of 0 marks an empty slot, which is why a map line with key code 0 is refused. A
// character of 0 means the key types nothing.
struct Entry {
    u32 code = 0;
    u8 ch = 0;
    u8 shiftCh = 0;
};

// By slot (slotOf): plain scan codes, then the extended ones.
struct Map {
    Entry keys[256];
};

std::mutex mapLock;

constexpr u32 EXT = 0xE000;

// Where a scan code's entry lies: plain codes 0 to 127, extended ones 128 to 255.
bool slotOf(u32 scancode, u32& slot) {
    // Codes from 0x80 up to 0xDFFF and from 0xE080 on have no slot, and slot is then left unset.
    // 0xE053 goes to 0x80 + 0x53 = 211, apart from plain 0x53 at 83.
    if (scancode < 0x80) {
        slot = scancode;
        return true;
    }
    if (scancode >= EXT && scancode < EXT + 0x80) {
        slot = 0x80 + (scancode - EXT);
        return true;
    }
    return false;
}

// USB HID usages 0 to 231 as scan codes of the PC set 1.
u32 usbToSet1(u32 usage) {
    // In alphabetical order from usage 4, so A is 0x1E and Y, usage 28, is letters[24] = 0x15.
    static const u8 letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                   0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    // Indexed by usage - 40 without gaps, so an entry added or dropped in the middle shifts every
    // later key. Usage 76 reads from40[36], the extended 0x53. Usages 49 and 50 share 0x2B.
    static const u16 from40[] = {
        0x1C,       0x01,       0x0E,       0x0F,       0x39,       0x0C,       0x0D,       0x1A,
        0x1B,       0x2B,       0x2B,       0x27,       0x28,       0x29,       0x33,       0x34,  // 40..55
        0x35,       0x3A,       0x3B,       0x3C,       0x3D,       0x3E,       0x3F,       0x40,
        0x41,       0x42,       0x43,       0x44,       0x57,       0x58,                                // 56..69
        EXT | 0x37, 0x46,       EXT | 0x46, EXT | 0x52, EXT | 0x47, EXT | 0x49, EXT | 0x53, EXT | 0x4F,  // 70..77
        EXT | 0x51, EXT | 0x4D, EXT | 0x4B, EXT | 0x50, EXT | 0x48, 0x45,       EXT | 0x35, 0x37,
        0x4A,       0x4E,  // 78..87
        EXT | 0x1C, 0x4F,       0x50,       0x51,       0x4B,       0x4C,       0x4D,       0x47,
        0x48,       0x49,       0x52,       0x53,       0x56,       EXT | 0x5D,  // 88..101
    };
    static const u16 mods[8] = {0x1D, 0x2A, 0x38, EXT | 0x5B, EXT | 0x1D, 0x36, EXT | 0x38, EXT | 0x5C};
    if (usage >= 4 && usage < 30) return letters[usage - 4];
    if (usage >= 30 && usage < 39) return 0x02 + (usage - 30);
    // Zero comes after 9 in both numberings, so it continues from 0x0A for usage 38.
    if (usage == 39) return 0x0B;
    if (usage >= 40 && usage < 40 + sizeof from40 / sizeof from40[0]) return from40[usage - 40];
    if (usage >= 224 && usage < 232) return mods[usage - 224];
    return 0;
}

// Relies on the key codes of a row being consecutive: y is at index 5 of the first row, giving
// Key::Q + 5. Call it with a to z only, since strchr also matches the terminating zero.
u32 letterCode(char c) {
    static const char* rows[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const u32 starts[3] = {Key::Q, Key::A, Key::Z};
    for (int r = 0; r < 3; ++r)
        if (const char* p = std::strchr(rows[r], c)) return starts[r] + u32(p - rows[r]);
    return 0;
}

Map builtIn() {
    Map m;
    // Written by USB usage, kept by scan code.
    auto set = [&m](u32 hid, u32 code, u8 ch, u8 sh) {
        u32 slot;
        if (slotOf(usbToSet1(hid), slot)) m.keys[slot] = Entry{code, ch, sh};
    };
    for (u32 i = 0; i < 26; ++i) set(4 + i, letterCode(char('a' + i)), u8('a' + i), u8('A' + i));
    // In the order of the keys 1 to 9 and then 0; the loop takes the first nine and the zero key
    // is set on its own.
    const char* shiftedDigits = "!@#$%^&*()";
    for (u32 i = 0; i < 9; ++i) set(30 + i, Key::DIGIT1 + i, u8('1' + i), u8(shiftedDigits[i]));
    set(39, Key::DIGIT0, '0', ')');
    set(40, Key::ENTER, 0, 0);
    set(41, Key::ESC, 0, 0);
    set(42, Key::BACKSPACE, 0, 0);
    set(43, Key::TAB, 0, 0);
    set(44, Key::SPACE, ' ', ' ');
    set(45, Key::MINUS, '-', '_');
    set(46, Key::EQUALS, '=', '+');
    set(47, Key::LBRACKET, '[', '{');
    set(48, Key::RBRACKET, ']', '}');
    set(49, Key::BACKSLASH, '\\', '|');
    set(50, Key::BACKSLASH, '\\', '|');
    set(51, Key::SEMICOLON, ';', ':');
    set(52, Key::APOSTROPHE, '\'', '"');
    set(53, Key::GRAVE, '`', '~');
    set(54, Key::COMMA, ',', '<');
    set(55, Key::PERIOD, '.', '>');
    set(56, Key::SLASH, '/', '?');
    set(57, Key::CAPSLOCK, 0, 0);
    // Needs the key codes F1 to F12 to be consecutive, like the usages 58 to 69.
    for (u32 i = 0; i < 12; ++i) set(58 + i, Key::F1 + i, 0, 0);
    set(70, Key::PRINT, 0, 0);
    set(71, Key::SCROLLLOCK, 0, 0);
    set(72, Key::PAUSE, 0, 0);
    set(73, Key::INSERT, 0, 0);
    set(74, Key::HOME, 0, 0);
    set(75, Key::PAGEUP, 0, 0);
    set(76, Key::DELETE, 0, 0);
    set(77, Key::END, 0, 0);
    set(78, Key::PAGEDOWN, 0, 0);
    set(79, Key::RIGHT, 0, 0);
    set(80, Key::LEFT, 0, 0);
    set(81, Key::DOWN, 0, 0);
    set(82, Key::UP, 0, 0);
    set(83, Key::NUMLOCK, 0, 0);
    set(84, Key::KP_DIVIDE, '/', '/');
    set(85, Key::KP_MULTIPLY, '*', '*');
    set(86, Key::KP_MINUS, '-', '-');
    set(87, Key::KP_PLUS, '+', '+');
    set(88, Key::KP_ENTER, 0, 0);
    // Listed one by one, so the keypad codes need not be consecutive.
    const u32 pad[9] = {Key::KP1, Key::KP2, Key::KP3, Key::KP4, Key::KP5, Key::KP6, Key::KP7, Key::KP8, Key::KP9};
    for (u32 i = 0; i < 9; ++i) set(89 + i, pad[i], u8('1' + i), u8('1' + i));
    set(98, Key::KP0, '0', '0');
    set(99, Key::KP_PERIOD, '.', '.');
    set(100, Key::LESS, '<', '>');
    set(101, Key::MENU, 0, 0);
    set(224, Key::LCTRL, 0, 0);
    set(225, Key::LSHIFT, 0, 0);
    set(226, Key::LALT, 0, 0);
    set(227, Key::LWIN, 0, 0);
    set(228, Key::RCTRL, 0, 0);
    set(229, Key::RSHIFT, 0, 0);
    set(230, Key::ALTGR, 0, 0);
    set(231, Key::RWIN, 0, 0);
    return m;
}

// Built on first use. Callers hold mapLock for as long as they use the reference.
Map& current() {
    static Map m = builtIn();
    return m;
}

// Accepts a token only if strtoul consumes all of it, so "5x" and "a" fail. Ten characters leave
// room for 0xFFFFFFFF. A minus sign makes strtoul wrap to a huge value, which the limit then
// refuses. out is written only on success.
bool number(const std::string& tok, u32 limit, u32& out) {
    if (tok.empty() || tok.size() > 10) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(tok.c_str(), &end, 0);
    if (!end || *end || v > limit) return false;
    out = u32(v);
    return true;
}

void report(const std::string& line) {
    std::string l = "Keyboard: " + line + "\n";
    Debug::out()->write(l.data(), u32(l.size()));
}
}

bool Keyboard::loadMapText(const std::string& text, std::string& error) {
    // Starts from the built-in map, not the current one, so a second file does not inherit keys
    // from the first. Working on a copy leaves the active map alone when a line is bad.
    Map m = builtIn();
    std::istringstream in(text);
    std::string line;
    u32 lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream fields(line);
        // One more than a line may have, so a fifth field is noticed and refused instead of
        // ignored.
        std::string tok[5];
        int n = 0;
        while (n < 5 && fields >> tok[n]) ++n;
        u32 scan, code, ch, sh, slot;
        // The order matters: scan must be parsed before slotOf reads it. The limit alone would let
        // 128 through; slotOf refuses it. When a scan code is listed twice the later line wins.
        if (n != 4 || !number(tok[0], EXT + 0x7F, scan) || !slotOf(scan, slot) || !number(tok[1], 255, code) ||
            code == 0 || !number(tok[2], 255, ch) || !number(tok[3], 255, sh)) {
            error = "line " + std::to_string(lineNo) + ": expected scancode keycode char shiftchar";
            return false;
        }
        m.keys[slot] = Entry{code, u8(ch), u8(sh)};
    }
    // Taken only for the swap, so lookups do not wait while text is parsed.
    std::lock_guard<std::mutex> g(mapLock);
    current() = m;
    return true;
}

bool Keyboard::loadMap(const Ref<String>& name) {
    if (!name) return false;
    std::string text, why;
    if (!ResourceFile::read(name->str(), 1u << 20, text, why)) {
        report("key map \"" + name->str() + "\" " + why);
        return false;
    }
    std::string error;
    if (!loadMapText(text, error)) {
        report("key map \"" + name->str() + "\": " + error);
        return false;
    }
    return true;
}

void Keyboard::resetMap() {
    std::lock_guard<std::mutex> g(mapLock);
    current() = builtIn();
}

u32 Keyboard::fromUsbUsage(u32 usage) { return usbToSet1(usage); }

// On false, code and character keep the values they had.
bool Keyboard::translate(u32 scancode, u32 modifiers, u32& code, u8& character) {
    u32 slot;
    if (!slotOf(scancode, slot)) return false;
    std::lock_guard<std::mutex> g(mapLock);
    const Entry& e = current().keys[slot];
    if (e.code == 0) return false;
    code = e.code;
    bool shift = (modifiers & KeyMod::SHIFT) != 0;
    // Judged by the unshifted character and limited to a to z, so Caps Lock leaves digits and
    // accented letters alone.
    bool letter = e.ch >= 'a' && e.ch <= 'z';
    // Caps Lock together with Shift cancels out: A gives 'a' again.
    if (letter && (modifiers & KeyMod::CAPSLOCK)) shift = !shift;
    character = shift ? e.shiftCh : e.ch;
    return true;
}

u32 Keyboard::modifierBit(u32 code) {
    switch (code) {
    case Key::LSHIFT: return KeyMod::LSHIFT;
    case Key::RSHIFT: return KeyMod::RSHIFT;
    case Key::LCTRL: return KeyMod::LCTRL;
    case Key::RCTRL: return KeyMod::RCTRL;
    case Key::LALT: return KeyMod::LALT;
    case Key::ALTGR: return KeyMod::RALT;
    default: return 0;
    }
}

// Takes the first slot with this code and ignores Caps Lock. Code 0 finds an empty slot, whose
// characters are 0, so it gives 0 too.
u8 Keyboard::characterOf(u32 code, u32 modifiers) {
    std::lock_guard<std::mutex> g(mapLock);
    for (const Entry& e : current().keys)
        if (e.code == code) return (modifiers & KeyMod::SHIFT) ? e.shiftCh : e.ch;
    return 0;
}

// Looks through all unshifted characters before any shifted one. In the built-in map '*' therefore
// gives the keypad key without modifiers, not Shift with 8, while '?' is found only in the second
// pass. Among equals the lower slot wins, so '1' is the digit row's key.
bool Keyboard::keyFor(u8 character, u32& code, u32& modifiers) {
    // Keys that type nothing store 0 and would match.
    if (character == 0) return false;
    std::lock_guard<std::mutex> g(mapLock);
    for (const Entry& e : current().keys) {
        if (e.code == 0) continue;
        if (e.ch == character) {
            code = e.code;
            modifiers = 0;
            return true;
        }
    }
    for (const Entry& e : current().keys) {
        if (e.code == 0) continue;
        if (e.shiftCh == character) {
            code = e.code;
            modifiers = KeyMod::LSHIFT;
            return true;
        }
    }
    return false;
}
