#pragma once
#include <string>
#include <vector>
#include "../system/String.h"

// An INI file: sections in file order, each with its keys and values. Lines
// are "[name]", "key=value" and ";" comments; blanks around keys and values
// are dropped, keys compare without regard to case. A line without "=" is an
// entry with an empty key and the line as its value.
class IniFile : public virtual Object {
public:
    // From the embedded file system, or else from a host path; null when neither opens.
    static Ref<IniFile> create(const Ref<String>& name);
    static Ref<IniFile> parse(const std::string& text);

    virtual u32 sectionCount() = 0;
    virtual Ref<String> sectionName(u32 section) = 0;
    // Null when the section or the key is missing.
    virtual Ref<String> value(u32 section, const Ref<String>& key) = 0;
    // The section of that name (case ignored); ALL_ONES32 when missing.
    virtual u32 findSection(const char* name) = 0;
    u32 findSection(const Ref<String>& name) { return name ? findSection(name->cstr()) : ALL_ONES32; }
    // Entries of a section in file order; null past the end.
    virtual u32 entryCount(u32 section) = 0;
    virtual Ref<String> entryKey(u32 section, u32 entry) = 0;
    virtual Ref<String> entryValue(u32 section, u32 entry) = 0;
};
