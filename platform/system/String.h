#pragma once
#include <string>
#include "Object.h"

// The platform's 8-bit (Latin-1) string. Equality ignores letter case, as the
// callers rely on; equalsExact compares byte for byte.
class String : public virtual Object {
public:
    static Ref<String> create(const char* text);
    static Ref<String> create(const char* bytes, u32 length);
    static Ref<String> create(const std::string& text);

    u32 length() const { return u32(bytes.size()); }
    bool isEmpty() const { return bytes.empty(); }
    // 0 past the end, so that scanning code cannot read outside the text.
    char charAt(u32 index) const { return index < bytes.size() ? bytes[index] : 0; }
    const char* cstr() const { return bytes.c_str(); }
    const std::string& str() const { return bytes; }

    bool equals(const Ref<String>& other) const;
    bool equals(const char* other) const;
    bool equalsExact(const Ref<String>& other) const;
    bool equalsExact(const char* other) const;
    // Case-insensitive prefix test.
    bool startsWith(const char* prefix) const;

    Ref<String> substring(u32 start, u32 count = ALL_ONES32) const;
    Ref<String> concat(const Ref<String>& other) const;
    Ref<String> concat(const char* other) const;
    Ref<String> toUpper() const;
    Ref<String> toLower() const;
    // Index of the first occurrence of c at or after from; ALL_ONES32 when none.
    u32 indexOf(char c, u32 from = 0) const;

private:
    explicit String(std::string b) : bytes(std::move(b)) {}
    std::string bytes;
};

// Equality of two possibly null strings (null equals only null), ignoring case.
bool stringEquals(const Ref<String>& a, const Ref<String>& b);
