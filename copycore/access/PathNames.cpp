/*
 * Builds and checks path text: joins two parts with exactly one separator between them, screens a
 * single path component, and names the segments of a split file.
 */
#include "FileAccessorFactory.h"
#include "platform/textio/StrConv.h"

Ref<String> joinWith(const Ref<String>& dir, const Ref<String>& name, char separator) {
    std::string d = dir ? dir->str() : std::string();
    std::string n = name ? name->str() : std::string();
    while (!d.empty() && d.back() == separator) d.pop_back();
    size_t lead = 0;
    while (lead < n.size() && n[lead] == separator) ++lead;
    return String::create(d + separator + n.substr(lead));
}

bool isSafePathComponent(const Ref<String>& name) {
    if (!name || name->isEmpty() || name->length() >= 256) return false;
    if (name->equalsExact(".") || name->equalsExact("..")) return false;
    for (u32 i = 0; i < name->length(); ++i) {
        // Taken as unsigned, a byte of 0x80 or more stays above the control range.
        u8 c = u8(name->charAt(i));
        if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

Ref<String> segmentName(const Ref<String>& path, u32 k) {
    // The first segment bears the plain path, so a file that never splits keeps its name.
    if (k == 0) return path;
    return path->concat(".")->concat(StrConv::hex(k));
}
