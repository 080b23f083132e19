#include <set>
#include <string>
#include "FATDir.h"
#include "platform/system/Mem.h"

namespace {
const u32 LFN_OFFSETS[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
}

bool isLongNameEntry(const u8* e) { return (e[11] & 0x3F) == 0x0F; }

Ref<String> entryName(const u8* e) {
    std::string name;
    if (isLongNameEntry(e)) {
        for (u32 off : LFN_OFFSETS) {
            u8 c = e[off];
            if (c == 0) break;
            name.push_back(char(c));
        }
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

void putLongNamePart(u8* e, const Ref<String>& name, u32 start) {
    u32 len = name->length();
    for (u32 k = 0; k < 13; k++) {
        u32 pos = start + k;
        u16 v;
        if (pos < len) v = u16(s16(s8(name->charAt(pos))));  // bytes from 0x80 sign-extend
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
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != 0 && std::string(keep).find(c) != std::string::npos)) {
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
