#pragma once
#include <string>
#include "../system/String.h"

// Number and string conversion.
struct StrConv {
    // Parses an unsigned number (optional blanks around it); *ok tells whether it parsed.
    // Base 16 accepts an optional "0x". A text that does not parse gives 0.
    static u64 num(const Ref<String>& text, u32 base = 10, bool* ok = nullptr);
    static u64 num(const char* text, u32 base = 10, bool* ok = nullptr);
    // Signed decimal; gives fallback when the text does not parse.
    static s64 snum(const Ref<String>& text, s64 fallback);
    static Ref<String> dec(u64 value);
    static Ref<String> hex(u64 value, u32 minDigits = 1);
    // Latin-1 bytes as UTF-8, for a terminal.
    static std::string utf8FromLatin1(const void* data, u32 n);
    // One code point (below 0x110000) appended as UTF-8.
    static void appendUtf8(std::string& out, u32 codePoint);
};
