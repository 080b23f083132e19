/*
 * Implements the string's comparisons, searches and derived texts over a std::string of single
 * bytes. Comparisons that ignore case pass both sides through upperLatin1, so accented letters
 * fold too, whatever the host's locale. Operations that yield a text build a new String and leave
 * this one unchanged.
 */
#include "String.h"
#include <cstring>

static char upperLatin1(char c) {
    // A plain char may be negative from 0x80 up and would then fail the range tests, hence the
    // unsigned copy. Letter pairs lie 32 apart, so 0xE9 gives 0xC9; 0xDF and 0xFF have no capital
    // in Latin-1 and stay as they are.
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return char(u - 32);
    // Latin-1 letters à..þ except ÷ map to À..Þ.
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return char(u - 32);
    return c;
}

static char lowerLatin1(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') return char(u + 32);
    // 0xD7 is the multiplication sign; adding 32 would turn it into the division sign 0xF7.
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return char(u + 32);
    return c;
}

static bool equalFold(const char* a, size_t na, const char* b, size_t nb) {
    if (na != nb) return false;
    for (size_t i = 0; i < na; ++i)
        if (upperLatin1(a[i]) != upperLatin1(b[i])) return false;
    return true;
}

Ref<String> String::create(const char* text) { return Ref<String>(new String(text ? text : "")); }
Ref<String> String::create(const char* b, u32 n) { return Ref<String>(new String(std::string(b, n))); }
Ref<String> String::create(const std::string& text) { return Ref<String>(new String(text)); }

bool String::equals(const Ref<String>& o) const {
    return o && equalFold(bytes.data(), bytes.size(), o->bytes.data(), o->bytes.size());
}
// The argument ends at its first zero byte, so a text with a zero byte inside never equals it.
bool String::equals(const char* o) const { return o && equalFold(bytes.data(), bytes.size(), o, std::strlen(o)); }
bool String::equalsExact(const Ref<String>& o) const { return o && bytes == o->bytes; }
bool String::equalsExact(const char* o) const { return o && bytes == o; }

bool String::startsWith(const char* prefix) const {
    size_t n = std::strlen(prefix);
    // The length test comes first, so that equalFold cannot read past a text shorter than the
    // prefix. An empty prefix matches every text.
    return n <= bytes.size() && equalFold(bytes.data(), n, prefix, n);
}

Ref<String> String::substring(u32 start, u32 count) const {
    if (start >= bytes.size()) return create("");
    // substr stops at the end by itself: start 3, count 10 on a 5-byte text gives 2 bytes.
    return create(bytes.substr(start, count == ALL_ONES32 ? std::string::npos : count));
}
Ref<String> String::concat(const Ref<String>& o) const { return create(bytes + (o ? o->bytes : std::string())); }
Ref<String> String::concat(const char* o) const { return create(bytes + (o ? o : "")); }

Ref<String> String::toUpper() const {
    std::string r(bytes);
    for (char& c : r) c = upperLatin1(c);
    return create(r);
}
Ref<String> String::toLower() const {
    std::string r(bytes);
    for (char& c : r) c = lowerLatin1(c);
    return create(r);
}

u32 String::indexOf(char c, u32 from) const {
    if (from >= bytes.size()) return ALL_ONES32;
    size_t i = bytes.find(c, from);
    return i == std::string::npos ? ALL_ONES32 : u32(i);
}

bool stringEquals(const Ref<String>& a, const Ref<String>& b) {
    if (!a || !b) return !a && !b;
    return a->equals(b);
}
