#pragma once
#include "NameCodec.h"

class AttrStream;

// The volume's $UpCase table (record 10): the upper case of every UTF-16
// unit, by which Windows orders and compares the names of a directory.
class UpcaseTable : public virtual Object {
public:
    // Null when the data is missing, not whole units, or longer than 65536 units.
    static Ref<UpcaseTable> load(const Ref<AttrStream>& data);

    u16 upper(u16 unit) const { return unit < table.size() ? table[unit] : unit; }
    // Negative, 0 or positive as a sorts before, with or after b in a
    // directory index: by upper case first, then by the units themselves.
    int collate(const NameUnits& a, const NameUnits& b) const;
    // 0 when the names are equal but for case.
    int collateIgnoringCase(const NameUnits& a, const NameUnits& b) const;

private:
    UpcaseTable() = default;
    std::vector<u16> table;
};
