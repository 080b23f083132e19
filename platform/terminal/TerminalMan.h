#pragma once
#include "platform/system/Stream.h"

// The text console on the process's terminal: its output stream (Latin-1
// texts, shown as UTF-8), clearing, the cursor and colours (0xRRGGBB, sent as
// 24-bit colour sequences).
class Console : public virtual Object {
public:
    virtual Ref<OutStrm> out() = 0;
    // Fills the screen with the current background and puts the cursor home.
    virtual void clear() = 0;
    virtual void setCursor(u32 column, u32 row) = 0;
    virtual void setColours(u32 foreground, u32 background) = 0;
};

// The terminal of the process: key input without echo or line editing, and
// its console. Whatever it changed (modes, cursor, colours) is put back by
// restore, when the last reference goes, and when SIGINT, SIGTERM, SIGHUP,
// SIGQUIT or SIGABRT ends the process. One terminal at a time.
class TerminalMan : public virtual Object {
public:
    // Event bytes: [0] the type, [1] the character typed (Latin-1, 0 for none),
    // [2..5] the key code (little-endian, the window system's key numbers).
    static constexpr u32 EVENT_BYTES = 8;
    static constexpr u8 EVENT_KEY = 1;
    static constexpr u8 EVENT_RESIZE = 2;  // the terminal's size changed

    // keys: raw key input; hideCursor: no cursor shown while it runs; colours:
    // colour sequences are sent; signals: the terminal is put back when a
    // signal ends the process. Null when another terminal is in use.
    static Ref<TerminalMan> create(bool keys, bool hideCursor, bool colours, bool signals);

    virtual Ref<Console> console() = 0;
    // Waits for the next event; false when the input has ended.
    virtual bool nextEvent(u8* event) = 0;
    // Puts the terminal back as it was found; the console still prints, plainly.
    virtual void restore() = 0;
};
