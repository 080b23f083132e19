#include <set>
#include <string>
#include <vector>
#include "FATDir.h"
#include "platform/system/Mem.h"

namespace {
const u32 LFN_OFFSETS[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
}

bool isLongNameEntry(const u8* e) { return (e[11] & 0x3F) == 0x0F; }

namespace {

void appendUtf8(std::string& out, u32 c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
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

// The code points of s when it is well-formed UTF-8; false otherwise.
bool decodeUtf8(const std::string& s, std::vector<u32>* out) {
    for (size_t i = 0; i < s.size();) {
        u8 b = u8(s[i]);
        u32 len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        u32 c = len == 1 ? b : b & (0x7F >> len);
        for (u32 k = 1; k < len; k++) {
            u8 t = u8(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        static const u32 least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out->push_back(c);
        i += len;
    }
    return true;
}

}  // namespace

std::u16string longNameUnits(const Ref<String>& name) {
    std::u16string units;
    const std::string& s = name->str();
    std::vector<u32> points;
    if (!decodeUtf8(s, &points)) {
        for (char c : s) units.push_back(char16_t(u8(c)));
        return units;
    }
    for (u32 c : points) {
        if (c < 0x10000) {
            units.push_back(char16_t(c));
        } else {
            units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return units;
}

Ref<String> entryName(const u8* e) {
    std::string name;
    if (isLongNameEntry(e)) {
        u32 pending = 0;  // a high surrogate waiting for its pair
        for (u32 off : LFN_OFFSETS) {
            u32 c = getLE16(e + off);
            if (c == 0) break;
            if (c >= 0xD800 && c < 0xDC00) {
                if (pending) name.push_back('?');
                pending = c;
                continue;
            }
            if (c >= 0xDC00 && c < 0xE000) {
                if (pending) appendUtf8(name, 0x10000 + ((pending - 0xD800) << 10) + (c - 0xDC00));
                else name.push_back('?');
                pending = 0;
                continue;
            }
            if (pending) name.push_back('?');
            pending = 0;
            appendUtf8(name, c);
        }
        if (pending) name.push_back('?');
        return String::create(name);
    }
    u32 start = 0;
    if (e[0] == 0x05) {
        name.push_back(char(0xE5));
        start = 1;
    }
    if (e[11] == 0x08) {
        for (u32 i = start; i < 11; i++) name.push_back(char(e[i]));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return String::create(name);
    }
    for (u32 i = start; i < 8 && e[i] != ' '; i++) name.push_back(char(e[i]));
    if (e[8] != ' ') {
        name.push_back('.');
        for (u32 i = 8; i < 11 && e[i] != ' '; i++) name.push_back(char(e[i]));
    }
    return String::create(name);
}

u8 shortNameChecksum(const u8* name11) {
    u8 sum = 0;
    for (u32 i = 0; i < 11; i++) sum = u8(((sum >> 1) | (sum << 7)) + name11[i]);
    return sum;
}

void fillShortName(const Ref<String>& shortName, u8* name11) {
    Mem::fill(name11, 11, ' ');
    const std::string& s = shortName->str();
    size_t dot = s.rfind('.');
    if (dot == std::string::npos) {
        for (size_t i = 0; i < s.size() && i < 8; i++) name11[i] = u8(s[i]);
        return;
    }
    for (size_t i = 0; i < dot && i < 8; i++) name11[i] = u8(s[i]);
    if (s.size() - dot - 1 <= 3)
        for (size_t i = dot + 1; i < s.size(); i++) name11[8 + (i - dot - 1)] = u8(s[i]);
}

void putLongNamePart(u8* e, const std::u16string& units, u32 start) {
    u32 len = u32(units.size());
    for (u32 k = 0; k < 13; k++) {
        u32 pos = start + k;
        u16 v;
        if (pos < len) v = units[pos];
        else if (pos == len) v = 0x0000;
        else v = 0xFFFF;
        putLE16(e + LFN_OFFSETS[k], v);
    }
}

u16 fatDate(const DateTime& t) {
    u32 year = t.year < 1980 ? 0 : t.year - 1980;
    return u16((year << 9) + (t.month << 5) + t.day);
}

u16 fatTime(const DateTime& t) { return u16((t.hour << 11) + (t.minute << 5) + t.second / 2); }

Ref<String> FATDirBase::makeShortName(const Ref<String>& longName) {
    Ref<String> upper = longName->toUpper();
    const std::string& u = upper->str();
    size_t i = 0;
    while (i < u.size() && (u[i] == ' ' || u[i] == '.')) i++;
    static const char keep[] = ".$%-_@~`!(){}^#&";
    std::string mapped;
    bool lossy = false;
    for (; i < u.size(); i++) {
        char c = u[i];
        if (c == ' ') continue;
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            (c != 0 && std::string(keep).find(c) != std::string::npos)) {
            mapped.push_back(c);
        } else {
            mapped.push_back('_');
            lossy = true;
        }
    }
    size_t firstDot = mapped.find('.');
    std::string basis = mapped.substr(0, firstDot == std::string::npos ? mapped.size() : firstDot).substr(0, 8);
    size_t primaryLen = basis.size();
    if (firstDot != std::string::npos) {
        size_t lastDot = mapped.rfind('.');
        basis += "." + mapped.substr(lastDot + 1, 3);
    }
    Ref<String> basisStr = String::create(basis);
    if (upper->equalsExact(basisStr) && !lossy && !findEntry(basisStr)) return basisStr;
    std::string tail = firstDot != std::string::npos ? basis.substr(primaryLen) : std::string();
    // The short names in use, read in one walk over the directory (at most
    // the 65536 entries a directory may have), so that trying numbers costs
    // no further walks.
    std::set<std::string> taken;
    u8 e[32];
    for (u32 index = 0; index < 65536 && readEntry(index, e) && e[0] != 0x00; index++)
        if (e[0] != 0xE5 && !isLongNameEntry(e)) taken.insert(entryName(e)->toUpper()->str());
    for (u32 n = 1; n < 999999; n++) {
        std::string num = std::to_string(n);
        size_t k = 7 - num.size();
        if (primaryLen < k) k = primaryLen;
        std::string candidate = basis.substr(0, k) + "~" + num + tail;
        if (!taken.count(String::create(candidate)->toUpper()->str())) return String::create(candidate);
    }
    return nullptr;
}
