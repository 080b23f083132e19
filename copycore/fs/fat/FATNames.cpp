/*
 * Translates names and times between the program's strings and the bytes of FAT directory entries.
 * Long names go from UTF-8 to UTF-16 units and are then cut into entry-sized parts; entryName goes
 * the other way for one entry at a time. makeShortName derives an 8.3 name that is unused in its
 * directory, reading the names in use through entryName. Apart from that directory lookup, the
 * functions share no state.
 */
#include <set>
#include <string>
#include <vector>
#include "FATDir.h"
#include "platform/ondisk/FATDirectoryEntry.h"
#include "platform/system/Mem.h"
#include "platform/textio/StrConv.h"

namespace {

typedef FATDirectoryEntry D;
typedef FATLongNameEntry L;

// The code points of s when it is well-formed UTF-8; false otherwise.
bool decodeUtf8(const std::string& s, std::vector<u32>* out) {
    for (size_t i = 0; i < s.size();) {
        u8 b = u8(s[i]);
        // The lead byte's top bits give the sequence length; 0 marks a continuation byte or an
        // invalid lead. For E2 82 AC the length is 3, the lead keeps its low four bits, and the
        // loop below builds 0x20AC.
        u32 len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        u32 c = len == 1 ? b : b & (0x7F >> len);
        for (u32 k = 1; k < len; k++) {
            u8 t = u8(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        // The smallest code point each length may encode. Overlong forms, surrogates and values
        // above 0x10FFFF are refused here; out may by then hold the points decoded earlier, so a
        // caller must drop it on false.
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
        // Bytes that are not valid UTF-8 become one unit each, with values 0 to 255, so such a
        // name still converts.
        for (char c : s) units.push_back(char16_t(u8(c)));
        return units;
    }
    for (u32 c : points) {
        if (c < 0x10000) {
            units.push_back(char16_t(c));
        } else {
            // Points above 0xFFFF become a surrogate pair: 0x1F600 leaves 0xF600, which gives
            // 0xD83D and 0xDE00.
            units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return units;
}

Ref<String> entryName(const u8* e) {
    std::string name;
    if (L::isLongName(e)) {
        // Holds a value only between two units. Whatever follows a high surrogate without
        // completing the pair turns it into '?', as does the end of the entry.
        u32 pending = 0;  // a high surrogate waiting for its pair
        for (u32 off : L::UNIT_AT) {
            u32 c = getLE16(e + off);
            if (c == 0) break;
            if (c >= 0xD800 && c < 0xDC00) {
                if (pending) name.push_back('?');
                pending = c;
                continue;
            }
            if (c >= 0xDC00 && c < 0xE000) {
                if (pending) StrConv::appendUtf8(name, 0x10000 + ((pending - 0xD800) << 10) + (c - 0xDC00));
                else name.push_back('?');
                pending = 0;
                continue;
            }
            if (pending) name.push_back('?');
            pending = 0;
            StrConv::appendUtf8(name, c);
        }
        if (pending) name.push_back('?');
        return String::create(name);
    }
    const u8* n = e + D::NAME;
    u32 start = 0;
    // A first byte equal to DELETED would mark the entry as deleted, so a name that really starts
    // with it is stored with this substitute.
    if (n[0] == D::E5_IN_NAME) {
        name.push_back(char(D::DELETED));
        start = 1;
    }
    // A label uses all its bytes as one text without a dot. Blanks inside it are kept and only
    // trailing ones are dropped, whereas a file name part ends at its first blank.
    if (e[D::ATTRIBUTES] == D::VOLUME_LABEL) {
        for (u32 i = start; i < D::NAME_BYTES; i++) name.push_back(char(n[i]));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return String::create(name);
    }
    for (u32 i = start; i < D::EXTENSION && n[i] != ' '; i++) name.push_back(char(n[i]));
    if (n[D::EXTENSION] != ' ') {
        name.push_back('.');
        for (u32 i = D::EXTENSION; i < D::NAME_BYTES && n[i] != ' '; i++) name.push_back(char(n[i]));
    }
    return String::create(name);
}

void fillShortName(const Ref<String>& shortName, u8* name11) {
    Mem::fill(name11, D::NAME_BYTES, ' ');
    const std::string& s = shortName->str();
    size_t dot = s.rfind('.');
    if (dot == std::string::npos) {
        for (size_t i = 0; i < s.size() && i < D::EXTENSION; i++) name11[i] = u8(s[i]);
        return;
    }
    for (size_t i = 0; i < dot && i < D::EXTENSION; i++) name11[i] = u8(s[i]);
    // An extension too long for its field is left blank, not cut. The base name above is cut
    // instead.
    if (s.size() - dot - 1 <= D::NAME_BYTES - D::EXTENSION)
        for (size_t i = dot + 1; i < s.size(); i++) name11[D::EXTENSION + (i - dot - 1)] = u8(s[i]);
}

// Writes the units from start on, then one 0 and 0xFFFF for the rest. A name that ends exactly at
// the entry's last unit gets no terminator. Only the unit fields of e are touched.
void putLongNamePart(u8* e, const std::u16string& units, u32 start) {
    u32 len = u32(units.size());
    for (u32 k = 0; k < L::UNITS; k++) {
        u32 pos = start + k;
        u16 v;
        if (pos < len) v = units[pos];
        else if (pos == len) v = 0x0000;
        else v = 0xFFFF;
        putLE16(e + L::UNIT_AT[k], v);
    }
}

// The year since 1980 sits above four month bits and five day bits: 15 March 2024 gives 22528 + 96
// + 15 = 0x586F. Earlier years count as 1980, with month and day kept.
u16 fatDate(const DateTime& t) {
    u32 year = t.year < 1980 ? 0 : t.year - 1980;
    return u16((year << 9) + (t.month << 5) + t.day);
}

// Seconds are stored halved, so odd ones round down: 13:45:31 gives 0x6DAF, which reads back as
// 13:45:30.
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
        // Blanks are dropped without setting lossy. The result then differs from upper, which is
        // enough to force a number below.
        if (c == ' ') continue;
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            (c != 0 && std::string(keep).find(c) != std::string::npos)) {
            mapped.push_back(c);
        } else {
            mapped.push_back('_');
            lossy = true;
        }
    }
    // The base ends at the first dot and the extension starts after the last one: "Annual
    // Report.v2.docx" becomes "ANNUALRE.DOC" here and "ANNUAL~1.DOC" once numbered.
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
    u8 e[D::SIZE];
    for (u32 index = 0; index < 65536 && readEntry(index, e) && !D::isEnd(e); index++)
        if (!D::isDeleted(e) && !L::isLongName(e)) taken.insert(entryName(e)->toUpper()->str());
    for (u32 n = 1; n < 999999; n++) {
        std::string num = std::to_string(n);
        // Keeps base, '~' and digits within eight characters: one digit leaves six of the base,
        // six digits leave one. The loop's bound stops before a seventh digit.
        size_t k = 7 - num.size();
        if (primaryLen < k) k = primaryLen;
        std::string candidate = basis.substr(0, k) + "~" + num + tail;
        if (!taken.count(String::create(candidate)->toUpper()->str())) return String::create(candidate);
    }
    return nullptr;
}
