/*
 * Returns a permitted name character unchanged and 0 for the others, such as a space, dot or
 * slash.
 */
#include "FileNameFilter.h"
#include <cstring>

Ref<FileNameFilter> FileNameFilter::create() { return Ref<FileNameFilter>(new FileNameFilter()); }
Ref<AcceptAllFilter> AcceptAllFilter::create() { return Ref<AcceptAllFilter>(new AcceptAllFilter()); }

char FileNameFilter::filter(char c) {
    // Plain char may be signed, so high bytes are compared as unsigned.
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) return c;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
    if (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c)) return c;
    return 0;
}
