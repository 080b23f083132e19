/*
 * Turns the front of a terminal's input bytes into one key and says how many bytes it used. The
 * first byte picks the path: an escape sequence, a UTF-8 character of two or more bytes, or a
 * single byte looked up by character. When the bytes end too early nothing is used, unless the
 * caller says no more will come; then what is there is consumed, so repeated calls with complete
 * set use up any non-empty input.
 */
#include "TerminalKeys.h"
#include <cstring>
#include "platform/inputcodes/KeyCodes.h"

namespace {

// Letters and digits by their place on the keyboard rows.
u32 codeOfCharacter(u8 c) {
    static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const u32 rowStart[] = {Key::Q, Key::A, Key::Z};
    u8 lower = (c >= 'A' && c <= 'Z') ? u8(c - 'A' + 'a') : c;
    for (u32 r = 0; r < 3; ++r) {
        // strchr also finds the terminating zero, so a NUL byte must not reach it. An 'S' becomes
        // 's', found at offset 1 of the second row, giving Key::A + 1; this needs the key codes of
        // a row to be consecutive.
        const char* at = lower ? std::strchr(rows[r], lower) : nullptr;
        if (at) return rowStart[r] + u32(at - rows[r]);
    }
    if (c >= '1' && c <= '9') return Key::DIGIT1 + (c - '1');
    switch (c) {
    case '0': return Key::DIGIT0;
    case '\r':
    case '\n': return Key::ENTER;
    case '\t': return Key::TAB;
    case ' ': return Key::SPACE;
    case 0x7F:
    case 0x08: return Key::BACKSPACE;
    case '-': return Key::MINUS;
    case '=': return Key::EQUALS;
    case ',': return Key::COMMA;
    case '.': return Key::PERIOD;
    case '/': return Key::SLASH;
    default: return 0;
    }
}

// The key of a CSI or SS3 sequence by its final byte and first parameter.
u32 codeOfSequence(char final, u32 param) {
    switch (final) {
    case 'A': return Key::UP;
    case 'B': return Key::DOWN;
    case 'C': return Key::RIGHT;
    case 'D': return Key::LEFT;
    case 'H': return Key::HOME;
    case 'F': return Key::END;
    case 'M': return Key::KP_ENTER;
    case 'P': return Key::F1;
    case 'Q': return Key::F1 + 1;
    case 'R': return Key::F1 + 2;
    case 'S': return Key::F1 + 3;
    case '~':
        // Here the number alone tells the keys apart: Esc [ 3 ~ is Delete. The letter endings
        // above ignore it.
        switch (param) {
        case 1:
        case 7: return Key::HOME;
        case 2: return Key::INSERT;
        case 3: return Key::DELETE;
        case 4:
        case 8: return Key::END;
        case 5: return Key::PAGEUP;
        case 6: return Key::PAGEDOWN;
        default: return 0;
        }
    default: return 0;
    }
}

}  // namespace

TerminalKey decodeTerminalKey(const std::string& bytes, bool complete, size_t* used) {
    TerminalKey k;
    *used = 0;
    if (bytes.empty()) return k;
    u8 c = u8(bytes[0]);
    if (c == 0x1B) {
        if (bytes.size() == 1) {
            if (!complete) return k;
            *used = 1;
            k.code = Key::ESC;
            return k;
        }
        char kind = bytes[1];
        if (kind == 'O') {
            if (bytes.size() < 3) {
                // With complete set, the two bytes are taken without reporting a key.
                if (complete) *used = bytes.size();
                return k;
            }
            *used = 3;
            k.code = codeOfSequence(bytes[2], 0);
            if (k.code == Key::KP_ENTER) k.character = '\r';
            return k;
        }
        if (kind == '[') {
            // Parameters and intermediates up to the final byte (0x40 to 0x7E).
            // A sequence longer than any key's is dropped whole.
            u32 param = 0;
            bool first = true;
            for (size_t i = 2; i < bytes.size(); ++i) {
                u8 b = u8(bytes[i]);
                if (b >= 0x40 && b <= 0x7E) {
                    *used = i + 1;
                    k.code = codeOfSequence(char(b), param);
                    return k;
                }
                // Only the first parameter counts. In Esc [ 1 ; 5 A, the 5 is passed over and the
                // key is still Up.
                if (b == ';') first = false;
                // The bound stops growth at four digits, 9999 at most, so a long run of digits
                // cannot overflow.
                if (first && b >= '0' && b <= '9' && param < 1000) param = param * 10 + (b - '0');
                if (i >= 32) {
                    *used = i + 1;
                    return k;
                }
            }
            if (complete) *used = bytes.size();
            return k;
        }
        // Esc followed by another key (Alt held): the Esc goes alone.
        *used = 1;
        k.code = Key::ESC;
        return k;
    }
    if (c >= 0xC0 && c < 0xE0) {
        // UTF-8 of two bytes: Latin-1 when it lies below 0x100.
        if (bytes.size() < 2) {
            if (complete) *used = 1;
            return k;
        }
        *used = 2;
        // Five bits of the first byte and six of the second: 0xC3 0xA9 gives 0xC0 + 0x29 = 0xE9.
        // From 0x100 up, both bytes are used but no character is set.
        u32 cp = (u32(c & 0x1F) << 6) | (u8(bytes[1]) & 0x3F);
        if (cp < 0x100) k.character = u8(cp);
        return k;
    }
    if (c >= 0xE0) {
        // Longer UTF-8: no Latin-1 character; its bytes are taken together.
        size_t n = c >= 0xF0 ? 4 : 3;
        if (bytes.size() < n && !complete) return k;
        *used = bytes.size() < n ? bytes.size() : n;
        return k;
    }
    *used = 1;
    k.code = codeOfCharacter(c);
    // Control bytes give no character, so Tab and Backspace arrive as a code alone. The character
    // keeps its case although the key code does not.
    if (c >= 0x20 && c != 0x7F) k.character = c;
    // Both line endings report the same character for Enter.
    if (c == '\r' || c == '\n') k.character = '\r';
    return k;
}
