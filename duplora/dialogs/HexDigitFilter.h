#pragma once
#include "widgets/CharFilter.h"

// Passes the digits below its base (16 at most); a to f pass as A to F.
// With base 10 it is the decimal filter of the number fields.
class HexDigitFilter : public CharFilter {
public:
    explicit HexDigitFilter(u32 base) : base(base) {}
    HexDigitFilter(const HexDigitFilter& o) : Object(), CharFilter(), base(o.base) {}
    HexDigitFilter& operator=(const HexDigitFilter& o) {
        base = o.base;
        return *this;
    }
    char filter(char c) override;

private:
    u32 base;
};
