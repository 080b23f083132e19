#pragma once
#include <string>
#include "platform/system/Types.h"

// What a terminal's input bytes mean as keys: the window system's key codes
// (platform/inputcodes/KeyCodes.h) and the character typed, Latin-1.
struct TerminalKey {
    u32 code = 0;  // 0: no key of the keyboard table (the character alone, or nothing)
    u8 character = 0;
};

// Takes one key off the front of bytes. *used is how many bytes it took; 0
// when bytes holds only the start of a key and more must come first. A lone
// Esc is told from the start of a sequence by the caller: when no more bytes
// follow in time, it calls with complete set, and a lone Esc is the Esc key.
TerminalKey decodeTerminalKey(const std::string& bytes, bool complete, size_t* used);
