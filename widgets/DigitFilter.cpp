/*
 * Returns a digit unchanged and 0 for any other character.
 */
#include "DigitFilter.h"

char DigitFilter::filter(char c) { return c >= '0' && c <= '9' ? c : 0; }
