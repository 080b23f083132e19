/*
 * Translates scan codes into key codes and characters through one 256-slot map shared by the whole
 * process. It begins as a built-in US layout; loadMap reads a resource and passes the text to
 * loadMapText, which replaces the map only if the whole text parses, and resetMap restores the
 * built-in one. Lookups run both ways, from scan code to character and from character back to key.
 * The public calls hold mapLock while they use the map, and a code of 0 marks a slot without a
 * key.
 */
#include "Keyboard.h"
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include "platform/system/ResourceFile.h"
#include "platform/system/Stream.h"

namespace {
struct Entry {
    u32 code = 0;
    u8 ch = 0;
    u8 shiftCh = 0;
};

struct Map {
    Entry keys[256];
};

std::mutex mapLock;

// Letter codes follow the keyboard rows, not the alphabet: 's' is at index 1 of the second row, so
// it gives Key::A + 1 = 44. Pass a lowercase letter; strchr would also match a 0 at the end of the
// first row.
u32 letterCode(char c) {
    static const char* rows[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const u32 starts[3] = {Key::Q, Key::A, Key::Z};
    for (int r = 0; r < 3; ++r)
        if (const char* p = std::strchr(rows[r], c)) return starts[r] + u32(p - rows[r]);
    return 0;
}

Map builtIn() {
    Map m;
    auto set = [&m](u32 hid, u32 code, u8 ch, u8 sh) { m.keys[hid] = Entry{code, ch, sh}; };
    // Slots are USB HID usage numbers, which list letters alphabetically from 4: 's' (i = 18) goes
    // to slot 22 with code 44.
    for (u32 i = 0; i < 26; ++i) set(4 + i, letterCode(char('a' + i)), u8('a' + i), u8('A' + i));
    const char* shiftedDigits = "!@#$%^&*()";
    // Digit 9 (i = 8) goes to slot 38 with code 23 and '('. 0 is set apart because its character
    // does not follow '9'.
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
    // HID numbers the pad from 1 upwards but the key codes start at the 7-8-9 row, so a table is
    // needed: i = 4 puts KP5 (98) in slot 93.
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

// Built on first use. The reference is to the shared map, so hold mapLock for as long as it is
// used.
Map& current() {
    static Map m = builtIn();
    return m;
}

// Base 0 accepts decimal, hex and octal: "0x1C" is 28 and "010" is 8. "-1" wraps to a huge value
// and fails the limit. out is written only on success.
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
    // Starting from the built-in map means a text need list only the keys it changes, and that two
    // loaded maps do not add up.
    Map m = builtIn();
    std::istringstream in(text);
    std::string line;
    u32 lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream fields(line);
        // Room for a fifth field exposes lines with too many; a comment after the four numbers is
        // refused too.
        std::string tok[5];
        int n = 0;
        while (n < 5 && fields >> tok[n]) ++n;
        u32 scan, code, ch, sh;
        // A good line is "4 43 97 65": slot 4 gives Key::A with 'a' and 'A'. Code 0 is refused
        // because it marks an empty slot.
        if (n != 4 || !number(tok[0], 255, scan) || !number(tok[1], 255, code) || code == 0 ||
            !number(tok[2], 255, ch) || !number(tok[3], 255, sh)) {
            error = "line " + std::to_string(lineNo) + ": expected scancode keycode char shiftchar";
            return false;
        }
        m.keys[scan] = Entry{code, u8(ch), u8(sh)};
    }
    // Parsing is done by now, so lookups wait only for the copy and cannot see a half-loaded map.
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

// False leaves code and character untouched; true with character 0 is a key that types nothing,
// such as an arrow.
bool Keyboard::translate(u32 scancode, u32 modifiers, u32& code, u8& character) {
    if (scancode > 255) return false;
    std::lock_guard<std::mutex> g(mapLock);
    const Entry& e = current().keys[scancode];
    if (e.code == 0) return false;
    code = e.code;
    bool shift = (modifiers & KeyMod::SHIFT) != 0;
    bool letter = e.ch >= 'a' && e.ch <= 'z';
    // Caps Lock inverts Shift for letters alone: with both on, A gives 'a', while the 1 key still
    // gives '!'.
    if (letter && (modifiers & KeyMod::CAPSLOCK)) shift = !shift;
    character = shift ? e.shiftCh : e.ch;
    return true;
}

// Caps Lock gives 0 here, so its bit must be tracked apart from the held modifiers.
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

u8 Keyboard::characterOf(u32 code, u32 modifiers) {
    std::lock_guard<std::mutex> g(mapLock);
    // The first slot with the code wins, so BACKSLASH is answered from slot 49, not 50. Caps Lock
    // has no effect here, unlike in translate.
    for (const Entry& e : current().keys)
        if (e.code == code) return (modifiers & KeyMod::SHIFT) ? e.shiftCh : e.ch;
    return 0;
}

bool Keyboard::keyFor(u8 character, u32& code, u32& modifiers) {
    if (character == 0) return false;
    std::lock_guard<std::mutex> g(mapLock);
    // Unshifted characters are tried over the whole map first, so '+' gives KP_PLUS without
    // modifiers rather than Shift with EQUALS. Within a pass the lowest slot wins: '/' gives SLASH
    // (56), not KP_DIVIDE (84).
    for (const Entry& e : current().keys) {
        if (e.code == 0) continue;
        if (e.ch == character) { code = e.code; modifiers = 0; return true; }
    }
    for (const Entry& e : current().keys) {
        if (e.code == 0) continue;
        if (e.shiftCh == character) { code = e.code; modifiers = KeyMod::LSHIFT; return true; }
    }
    return false;
}
