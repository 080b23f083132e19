/*
 * Reads $UpCase into memory and orders names by it. load refuses a bad size before it allocates,
 * and collate falls back on the raw units only when the folded comparison finds no difference.
 */
#include "UpcaseTable.h"
#include "AttrStream.h"
#include <algorithm>
#include "NtfsLog.h"

Ref<UpcaseTable> UpcaseTable::load(const Ref<AttrStream>& data) {
    if (!data) {
        ntfsLog().str("$UpCase has no data").endl();
        return nullptr;
    }
    u64 size = data->dataSize();
    // At most 131072 bytes, one unit for each u16 value; a shorter table passes, since upper
    // leaves units past its end unchanged.
    if (size == 0 || size % 2 || size > 2 * 65536) {
        ntfsLog().str("$UpCase of ").num(size).str(" bytes refused").endl();
        return nullptr;
    }
    std::vector<u8> bytes(size);
    if (data->read(0, size, bytes.data()) != size) {
        ntfsLog().str("$UpCase cannot be read").endl();
        return nullptr;
    }
    Ref<UpcaseTable> t(new UpcaseTable());
    t->table = unitsAt(bytes.data(), u32(size / 2));
    return t;
}

int UpcaseTable::collateIgnoringCase(const NameUnits& a, const NameUnits& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        u16 x = upper(a[i]), y = upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int UpcaseTable::collate(const NameUnits& a, const NameUnits& b) const {
    int c = collateIgnoringCase(a, b);
    if (c != 0) return c;
    // A zero above implies equal lengths, so b[i] stays in range.
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}
