/*
 * Moves integers as fixed little-endian bytes, whatever the machine's own order: 0x12345678
 * travels as 78 56 34 12.
 */
#include "StreamValues.h"
#include "platform/system/Mem.h"

bool readU32(const Ref<InStrm>& in, u32* value) {
    u8 b[4];
    // A short read leaves *value untouched, but the bytes it got are gone from the stream.
    if (!in || !value || in->read(b, 4) != 4) return false;
    *value = getLE32(b);
    return true;
}

bool readU64(const Ref<InStrm>& in, u64* value) {
    u8 b[8];
    if (!in || !value || in->read(b, 8) != 8) return false;
    *value = getLE64(b);
    return true;
}

bool writeU32(const Ref<OutStrm>& out, u32 value) {
    u8 b[4];
    putLE32(b, value);
    return out && out->write(b, 4) == 4;
}

bool writeU64(const Ref<OutStrm>& out, u64 value) {
    u8 b[8];
    putLE64(b, value);
    return out && out->write(b, 8) == 8;
}
