/*
 * Stores the shift as one little-endian u64; a short read fails before either half is changed.
 */
#include "ShiftOperation.h"
#include "copycore/streams/StreamValues.h"

bool ShiftOperation::write(const Ref<OutStrm>& out) { return writeU64(out, delta()); }

bool ShiftOperation::read(const Ref<InStrm>& in) {
    u64 d;
    if (!readU64(in, &d)) return false;
    low = u32(d);
    high = u32(d >> 32);
    return true;
}
