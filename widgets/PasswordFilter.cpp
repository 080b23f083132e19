/*
 * Gives back the stored mask and ignores the character passed in.
 */
#include "PasswordFilter.h"

char PasswordFilter::filter(char) { return mask; }
