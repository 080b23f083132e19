#pragma once
#include "CharFilter.h"

// Passes the digits 0 to 9 and nothing else.
class DigitFilter : public CharFilter {
public:
    DigitFilter() = default;
    DigitFilter(const DigitFilter&) : Object(), CharFilter() {}
    char filter(char c) override;
};
