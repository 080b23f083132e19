#pragma once
#include <string>
#include <vector>
#include "../system/String.h"

// An INI file: sections in file order, each with its entries in file order.
// Lines are "[name]", "key=value", keyless lines (an entry with an empty key
// whose value is the line) and ";" comments; blanks around keys and values
// are dropped, keys compare without regard to case.
class IniFile : public virtual Object {
public:
    // From the embedded file system, or else from a host path; null when neither opens.
    static Ref<IniFile> create(const Ref<String>& name);
    static Ref<IniFile> parse(const std::string& text);

    virtual u32 sectionCount() = 0;
    virtual Ref<String> sectionName(u32 section) = 0;
    // Null when the section or the key is missing.
    virtual Ref<String> value(u32 section, const Ref<String>& key) = 0;
    // The section of that name (letter case ignored); ALL_ONES32 when none.
    virtual u32 findSection(const Ref<String>& name) = 0;
    // Entries of a section in file order; key and value are null past the end.
    virtual u32 entryCount(u32 section) = 0;
    virtual Ref<String> entryKey(u32 section, u32 entry) = 0;
    virtual Ref<String> entryValue(u32 section, u32 entry) = 0;
};
