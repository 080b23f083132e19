/*
 * Parses and formats numbers and encodes text as UTF-8, keeping no state between calls. One
 * unsigned parser does the digit work for both num() forms and for snum(), which adds the sign and
 * the fallback. Parsing takes the whole text or nothing: leftover characters and overflow refuse
 * it.
 */
#include "StrConv.h"
#include <string>

u64 StrConv::num(const char* text, u32 base, bool* ok) {
    // Cleared first, so that the early returns below report failure without setting it again.
    if (ok) *ok = false;
    if (!text || (base != 10 && base != 16 && base != 8 && base != 2)) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    u64 v = 0;
    int digits = 0;
    for (; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        if (u32(d) >= base) break;
        // Tests before multiplying, since the product could wrap unnoticed. With base 10 and digit
        // 5, v may be at most 1844674407370955161.
        if (v > (ALL_ONES64 - u64(d)) / base) return 0;  // overflow does not parse
        v = v * base + u64(d);
        ++digits;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    // No digits refuses an empty text or a bare 0x; a character left over refuses 12a.
    if (digits == 0 || *p) return 0;
    if (ok) *ok = true;
    return v;
}

u64 StrConv::num(const Ref<String>& text, u32 base, bool* ok) {
    if (!text) {
        if (ok) *ok = false;
        return 0;
    }
    return num(text->cstr(), base, ok);
}

s64 StrConv::snum(const Ref<String>& text, s64 fallback) {
    if (!text) return fallback;
    const char* p = text->cstr();
    while (*p == ' ') ++p;
    bool neg = *p == '-';
    if (neg || *p == '+') ++p;
    bool ok = false;
    u64 v = num(p, 10, &ok);
    // The magnitude must fit INT64_MAX for either sign, so the negation below cannot overflow.
    if (!ok || v > u64(INT64_MAX)) return fallback;
    return neg ? -s64(v) : s64(v);
}

Ref<String> StrConv::dec(u64 value) { return String::create(std::to_string(value)); }

Ref<String> StrConv::hex(u64 value, u32 minDigits) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    // Runs at least once, so zero gives one digit. 10 gives A, which two minimum digits turn into
    // 0A.
    do {
        s.insert(s.begin(), digits[value & 15]);
        value >>= 4;
    } while (value);
    while (s.size() < minDigits) s.insert(s.begin(), '0');
    return String::create(s);
}

void StrConv::appendUtf8(std::string& out, u32 c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // The lead byte takes the top 4 bits and two more bytes take 6 bits each: 0x20AC becomes
        // E2 82 AC.
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

std::string StrConv::utf8FromLatin1(const void* data, u32 n) {
    const u8* p = static_cast<const u8*>(data);
    std::string out;
    out.reserve(n + n / 4);
    for (u32 i = 0; i < n; ++i) {
        if (p[i] < 0x80) {
            out += char(p[i]);
        } else {
            // Bytes from 0x80 up need two bytes: FC becomes C3 BC.
            out += char(0xC0 | (p[i] >> 6));
            out += char(0x80 | (p[i] & 0x3F));
        }
    }
    return out;
}
