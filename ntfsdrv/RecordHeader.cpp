/*
 * Translates between the disk form of a protected buffer, whose stride ends carry the update
 * sequence number, and its plain form in memory. Offset and count come from the buffer itself, so
 * their fit is worked out first; matching and removal then index by them unchecked. Matching must
 * precede removal, which overwrites the words it compares.
 */
#include "RecordHeader.h"
#include "platform/system/Mem.h"

bool RecordHeader::isFileRecord(const u8* b, u32 size) { return b && size >= 4 && getLE32(b + MAGIC) == FILE_MAGIC; }

// Strides count from 1: i = 1 gives 510, i = 2 gives 1022.
static u32 strideEnd(u32 i) { return RecordHeader::STRIDE * i - 2; }

UpdateSequence updateSequenceOf(const u8* b, u32 size) {
    UpdateSequence u;
    if (!b || size < 8) return u;
    u.offset = getLE16(b + RecordHeader::USA_OFFSET);
    u.count = getLE16(b + RecordHeader::USA_COUNT);
    if (u64(u.offset) + 2 <= size) u.number = getLE16(b + u.offset);
    // A 1024-byte record has count 3: the number and two saved words, covering 2 * 512 bytes.
    u.fits = u.count >= 1 && u64(u.offset) + 2ull * u.count <= size && u64(u.count - 1) * RecordHeader::STRIDE <= size;
    return u;
}

bool strideEndsMatch(const u8* b, const UpdateSequence& u) {
    for (u32 i = 1; i < u.count; i++)
        if (getLE16(b + strideEnd(i)) != u.number) return false;
    return true;
}

void removeUpdateSequence(u8* b, const UpdateSequence& u) {
    for (u32 i = 1; i < u.count; i++) Mem::copy(b + u.offset + 2 * i, b + strideEnd(i), 2);
}

bool placeUpdateSequence(u8* b, u32 size, u32 offset, u32 count, u16 number) {
    if (count < 1 || u64(offset) + 2ull * count > size || u64(count - 1) * RecordHeader::STRIDE > size) return false;
    putLE16(b + offset, number);
    for (u32 i = 1; i < count; i++) {
        // The real word must be saved before the number overwrites it.
        Mem::copy(b + strideEnd(i), b + offset + 2 * i, 2);
        putLE16(b + strideEnd(i), number);
    }
    return true;
}

// 65535 is followed by 1.
u16 nextUpdateNumber(u16 n) { return u16(n + 1) == 0 ? 1 : u16(n + 1); }

bool applyFixups(u8* buffer, u32 size) {
    UpdateSequence u = updateSequenceOf(buffer, size);
    if (!u.fits || u.count < 2 || u64(u.offset) + 4 > size || !strideEndsMatch(buffer, u)) return false;
    removeUpdateSequence(buffer, u);
    return true;
}

void storeFixups(u8* buffer, u32 size) {
    UpdateSequence u = updateSequenceOf(buffer, size);
    if (!u.fits || u64(u.offset) + 4 > size) return;
    placeUpdateSequence(buffer, size, u.offset, u.count, nextUpdateNumber(u.number));
}
