/*
 * Reads and changes single bits of an attribute's data through its stream, bit n being bit n % 8
 * of byte n / 8. No bytes are kept between calls, and findFreeBit leaves marking its answer to
 * setBit.
 */
#include "BitmapAttr.h"
#include "NtfsLog.h"

Ref<BitmapAttr> BitmapAttr::create(const Ref<AttrStream>& s, u32 first) {
    if (!s) return nullptr;
    Ref<BitmapAttr> b(new BitmapAttr());
    b->stream = s;
    b->firstByte = first;
    return b;
}

bool BitmapAttr::testBit(u64 n) {
    u8 byte = 0;
    // An unreadable byte counts as set, so its record or block is not taken for free.
    if (stream->read(n / 8, 1, &byte) != 1) return true;
    return byte & (1u << (n % 8));
}

bool BitmapAttr::setBit(u64 n) {
    u8 byte = 0;
    if (stream->read(n / 8, 1, &byte) != 1) return false;
    byte |= u8(1u << (n % 8));
    return stream->write(n / 8, 1, &byte) == 1;
}

bool BitmapAttr::clearBit(u64 n) {
    u8 byte = 0;
    if (stream->read(n / 8, 1, &byte) != 1) return false;
    byte &= u8(~(1u << (n % 8)));
    return stream->write(n / 8, 1, &byte) == 1;
}

u64 BitmapAttr::findFreeBit() {
    u64 size = stream->dataSize();
    u8 piece[1024];
    for (u64 at = firstByte; at < size;) {
        u64 n = std::min<u64>(sizeof piece, size - at);
        u64 got = stream->read(at, n, piece);
        if (got == 0) {
            ntfsLog().str("bitmap cannot be read at byte ").num(at).endl();
            return ~u64(0);
        }
        for (u64 i = 0; i < got; i++)
            if (piece[i] != 0xFF)
                for (u32 b = 0; b < 8; b++)
                    if (!(piece[i] & (1u << b))) return (at + i) * 8 + b;
        at += got;
    }
    if (stream->setSize(size + 8, false) != size + 8) return ~u64(0);
    u8 zeros[8] = {};
    if (stream->write(size, 8, zeros) != 8) return ~u64(0);
    // The first usable new bit: a size of 8 gives bit 64, a size of 0 with firstByte 3 gives bit
    // 24.
    return std::max<u64>(size, firstByte) * 8;
}
