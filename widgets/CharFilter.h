#pragma once
#include "platform/system/Object.h"

// Decides on each character typed into an input field, or on how it shows:
// the character to use instead, or 0 to reject it.
class CharFilter : public virtual Object {
public:
    virtual char filter(char c) = 0;
};

// Passes the digits 0 to 9 and nothing else.
class DigitFilter : public CharFilter {
public:
    DigitFilter() = default;
    DigitFilter(const DigitFilter&) : Object(), CharFilter() {}
    char filter(char c) override;
};

// Shows every character as the mask character.
class PasswordFilter : public CharFilter {
public:
    explicit PasswordFilter(char maskChar) : mask(maskChar) {}
    PasswordFilter(const PasswordFilter& o) : Object(), CharFilter(), mask(o.mask) {}
    PasswordFilter& operator=(const PasswordFilter& o) {
        mask = o.mask;
        return *this;
    }
    char filter(char c) override;

private:
    char mask;
};
