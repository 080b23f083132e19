/*
 * Returns a digit, in upper case, when its value is below base, otherwise 0.
 */
#include "HexDigitFilter.h"

char HexDigitFilter::filter(char c) {
    if (c >= '0' && c <= '9') return u32(c - '0') < base ? c : 0;
    if (c >= 'a' && c <= 'f') return u32(c - 'a' + 10) < base ? char(c - 'a' + 'A') : 0;
    if (c >= 'A' && c <= 'F') return u32(c - 'A' + 10) < base ? c : 0;
    return 0;
}
