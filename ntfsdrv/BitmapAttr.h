#pragma once
#include "AttrStream.h"

// A $BITMAP attribute: one bit per MFT record or index block, set when in use.
class BitmapAttr : public virtual Object {
public:
    // firstByte: where the free-bit search starts (3 for the MFT's bitmap, so
    // that records 0 to 23 are never handed out).
    static Ref<BitmapAttr> create(const Ref<AttrStream>& stream, u32 firstByte);

    bool setBit(u64 n);
    bool clearBit(u64 n);
    bool testBit(u64 n);
    // The lowest clear bit, growing the bitmap by 8 bytes when every bit is
    // set; all ones when it cannot grow. The bit is not set here.
    u64 findFreeBit();
    u64 sizeBytes() const { return stream->dataSize(); }
    Ref<AttrStream> attrStream() const { return stream; }

private:
    BitmapAttr() = default;
    Ref<AttrStream> stream;
    u32 firstByte = 0;
};
