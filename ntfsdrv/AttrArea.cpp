/*
 * Walks the attributes packed one behind another in a record buffer, each step led by the length
 * field of the attribute at hand. Views are handed out only after that attribute passed the length
 * and fitsIn checks, and the lookup gives up at the first one that fails.
 */
#include "AttrArea.h"
#include "NtfsLog.h"
#include "platform/system/Mem.h"

AttrView AttrArea::findAttr(u32 type, u32 n, const char* name) const {
    AttrView none;
    if (!first || length <= 8) return none;
    u32 pos = 0;
    while (pos + 8 <= length) {
        u32 t = getLE32(first + pos);
        if (t == ATTR_END) return none;
        u32 alen = getLE32(first + pos + AttributeHeader::LENGTH);
        // A length of 0 would keep the walk in place; comparing with length - pos avoids a sum
        // that could wrap.
        if (alen == 0 || alen % 8 != 0 || alen > length - pos ||
            !AttributeHeader::read(first + pos, alen).fitsIn(alen)) {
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
        u32 alen = getLE32(first + pos + AttributeHeader::LENGTH);
        if (t == ATTR_END || alen == 0 || alen > length - pos) break;
        pos += alen;
    }
    return pos + 8;
}
