#include "AttrArea.h"
#include <cstring>
#include "NtfsLog.h"
#include "platform/system/Mem.h"

u32 AttrView::type() const { return getLE32(p); }
u16 AttrView::flags() const { return getLE16(p + 0x0C); }
u16 AttrView::id() const { return getLE16(p + 0x0E); }
const u8* AttrView::value() const { return p + getLE16(p + 0x14); }
u32 AttrView::valueLength() const { return getLE32(p + 0x10); }
u64 AttrView::firstVcn() const { return getLE64(p + 0x10); }
u64 AttrView::lastVcn() const { return getLE64(p + 0x18); }
u16 AttrView::compressionUnit() const { return getLE16(p + 0x22); }
u64 AttrView::allocatedSize() const { return getLE64(p + 0x28); }
u64 AttrView::dataSize() const { return getLE64(p + 0x30); }
u64 AttrView::initializedSize() const { return getLE64(p + 0x38); }
const u8* AttrView::mappingPairs() const { return p + getLE16(p + 0x20); }
u32 AttrView::mappingPairsLength() const { return len - getLE16(p + 0x20); }

bool AttrView::nameIs(const char* name) const {
    u32 n = nameLength();
    if (std::strlen(name) != n) return false;
    const u8* at = p + getLE16(p + 0x0A);
    for (u32 i = 0; i < n; i++)
        if (getLE16(at + 2 * i) != u8(name[i])) return false;
    return true;
}

bool checkAttr(const u8* p, u32 len) {
    if (len < 24) return false;
    u32 nameLen = p[9];
    u32 nameOff = getLE16(p + 0x0A);
    if (nameLen && u64(nameOff) + 2ull * nameLen > len) return false;
    if (p[8] == 0) {
        u32 valueOff = getLE16(p + 0x14);
        u32 valueLen = getLE32(p + 0x10);
        return u64(valueOff) + valueLen <= len;
    }
    if (len < 64) return false;
    u32 pairsOff = getLE16(p + 0x20);
    if (pairsOff < 64 || pairsOff > len) return false;
    u64 first = getLE64(p + 0x10), last = getLE64(p + 0x18);
    // An empty extent has last vcn first - 1.
    if (last + 1 < first) return false;
    return true;
}

AttrView AttrArea::findAttr(u32 type, u32 n, const char* name) const {
    AttrView none;
    if (!first || length <= 8) return none;
    u32 pos = 0;
    while (pos + 8 <= length) {
        u32 t = getLE32(first + pos);
        if (t == ATTR_END) return none;
        u32 alen = getLE32(first + pos + 4);
        if (alen == 0 || alen % 8 != 0 || alen > length - pos || !checkAttr(first + pos, alen)) {
            ntfsLog().str("damaged attribute of type ").hex().num(t).dec().str(" at offset ").num(pos).endl();
            return none;
        }
        if (t == type) {
            AttrView v{first + pos, alen};
            if (!name || v.nameIs(name)) {
                if (n == 0) return v;
                n--;
            }
        }
        pos += alen;
    }
    return none;
}

u32 AttrArea::usedSize() const {
    if (!first || length <= 8) return 8;
    u32 pos = 0;
    while (pos + 8 <= length) {
        u32 t = getLE32(first + pos);
        u32 alen = getLE32(first + pos + 4);
        if (t == ATTR_END || alen == 0 || alen > length - pos) break;
        pos += alen;
    }
    return pos + 8;
}
