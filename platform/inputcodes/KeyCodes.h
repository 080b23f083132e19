#pragma once
#include "platform/system/Types.h"

// The platform's key codes: the keys of a PC keyboard numbered row by row,
// as the window system's screens and the terminal compare them.
namespace Key {
constexpr u32 ESC = 1;
constexpr u32 F1 = 2;  // F1 to F12 are 2 to 13
constexpr u32 F12 = 13;
constexpr u32 GRAVE = 14;
constexpr u32 DIGIT1 = 15;  // 1 to 9 are 15 to 23, 0 is 24
constexpr u32 DIGIT0 = 24;
constexpr u32 MINUS = 25, EQUALS = 26, BACKSPACE = 27, TAB = 28;
constexpr u32 Q = 29;  // Q W E R T Y U I O P: 29 to 38
constexpr u32 LBRACKET = 39, RBRACKET = 40, ENTER = 41, CAPSLOCK = 42;
constexpr u32 A = 43;  // A S D F G H J K L: 43 to 51
constexpr u32 SEMICOLON = 52, APOSTROPHE = 53, BACKSLASH = 54, LSHIFT = 55, LESS = 56;
constexpr u32 Z = 57;  // Z X C V B N M: 57 to 63
constexpr u32 COMMA = 64, PERIOD = 65, SLASH = 66, RSHIFT = 67;
constexpr u32 LCTRL = 68, LWIN = 69, LALT = 70, SPACE = 71, ALTGR = 72, RWIN = 73, MENU = 74, RCTRL = 75;
constexpr u32 PRINT = 76, SCROLLLOCK = 77, PAUSE = 78;
constexpr u32 INSERT = 79, HOME = 80, PAGEUP = 81, DELETE = 82, END = 83, PAGEDOWN = 84;
constexpr u32 UP = 85, LEFT = 86, DOWN = 87, RIGHT = 88;
constexpr u32 NUMLOCK = 89, KP_DIVIDE = 90, KP_MULTIPLY = 91, KP_MINUS = 92;
constexpr u32 KP7 = 93, KP8 = 94, KP9 = 95, KP_PLUS = 96, KP4 = 97, KP5 = 98, KP6 = 99;
constexpr u32 KP1 = 100, KP2 = 101, KP3 = 102, KP_ENTER = 103, KP0 = 104, KP_PERIOD = 105;
}  // namespace Key

// Modifier bits of a key event.
namespace KeyMod {
constexpr u32 LSHIFT = 0x1, RSHIFT = 0x2, SHIFT = 0x3;
constexpr u32 CAPSLOCK = 0x4;
constexpr u32 LCTRL = 0x10, RCTRL = 0x20, CTRL = 0x30;
constexpr u32 LALT = 0x80, RALT = 0x100, ALT = 0x180;
}  // namespace KeyMod
