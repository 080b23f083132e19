/*
 * Converts names between 8-bit strings and UTF-16 units in both directions. decodeUtf8 serves
 * both: unitsOfString uses it to choose how a string is read, stringOfUnits to find out whether
 * Latin-1 bytes would be read back differently. unitsAt and putUnits move units from and to
 * little-endian bytes and leave the bounds to their callers.
 */
#include "NameCodec.h"
#include <string>
#include "platform/system/Mem.h"
#include "platform/textio/StrConv.h"

// Code points of strict UTF-8 (no overlong forms, no surrogates); false when
// the bytes are not UTF-8.
static bool decodeUtf8(const std::string& s, std::vector<u32>& out) {
    size_t i = 0;
    while (i < s.size()) {
        u8 c = u8(s[i]);
        u32 cp, need;
        if (c < 0x80) {
            cp = c;
            need = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            need = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            need = 3;
        } else {
            // Stray continuation bytes end here, as do 0xC0 and 0xC1, which could only begin
            // overlong forms, and leads above 0xF4, which lie past 0x10FFFF.
            return false;
        }
        if (i + need >= s.size()) return false;
        for (u32 k = 1; k <= need; k++) {
            u8 t = u8(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
            cp = (cp << 6) | (t & 0x3F);
        }
        if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        out.push_back(cp);
        i += need + 1;
    }
    return true;
}

bool unitsOfString(const Ref<String>& name, NameUnits& out) {
    out.clear();
    if (!name || name->isEmpty()) return false;
    std::vector<u32> cps;
    if (decodeUtf8(name->str(), cps)) {
        for (u32 cp : cps) {
            if (cp >= 0x10000) {
                // A surrogate pair carries the 20 bits left after the subtraction: 0x1F600 leaves
                // 0xF600, which gives 0xD83D and 0xDE00.
                cp -= 0x10000;
                out.push_back(u16(0xD800 + (cp >> 10)));
                out.push_back(u16(0xDC00 + (cp & 0x3FF)));
            } else {
                out.push_back(u16(cp));
            }
        }
    } else {
        // Whatever was decoded before the bad byte is dropped, and the whole string is read
        // bytewise. The cast keeps bytes from 0x80 up from being sign-extended.
        for (char c : name->str()) out.push_back(u8(c));
    }
    // The limit counts units, so a character stored as a surrogate pair uses two of the 255.
    if (out.size() > MAX_NAME_UNITS) return false;
    for (u16 u : out)
        if (u == 0) return false;
    return true;
}

Ref<String> stringOfUnits(const NameUnits& units) {
    bool narrow = true;
    for (u16 u : units)
        if (u > 0xFF) narrow = false;
    if (narrow) {
        // The units C3 A9 show why the bytes are tested: sent as Latin-1 they would return as the
        // single unit E9, so they go out as UTF-8 instead.
        std::string latin;
        for (u16 u : units) latin.push_back(char(u8(u)));
        std::vector<u32> cps;
        bool ascii = true;
        for (u16 u : units)
            if (u >= 0x80) ascii = false;
        // Latin-1 bytes that happen to read as UTF-8 would come back as other units.
        if (ascii || !decodeUtf8(latin, cps)) return String::create(latin);
    }
    std::string s;
    for (size_t i = 0; i < units.size(); i++) {
        u32 cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            return nullptr;
        }
        StrConv::appendUtf8(s, cp);
    }
    return String::create(s);
}

NameUnits unitsAt(const u8* p, u32 count) {
    NameUnits u(count);
    for (u32 i = 0; i < count; i++) u[i] = getLE16(p + 2 * i);
    return u;
}

void putUnits(u8* p, const NameUnits& units) {
    for (size_t i = 0; i < units.size(); i++) putLE16(p + 2 * i, units[i]);
}
