/*
 * Takes the update sequence out of a buffer that was read and puts it back before a write, finding
 * the array through the offset and word count the buffer holds at bytes 4 and 6.
 */
#include "Fixups.h"
#include "platform/system/Mem.h"

static constexpr u32 STRIDE = 512;

bool applyFixups(u8* buffer, u32 size) {
    if (size < 8) return false;
    u32 offset = getLE16(buffer + 4);
    u32 count = getLE16(buffer + 6);
    if (size < offset + 4 || count < 2 || u64(offset) + 2ull * count > size) return false;
    if (u64(count - 1) * STRIDE > size) return false;
    u16 usn = getLE16(buffer + offset);
    for (u32 i = 1; i < count; i++) {
        u8* end = buffer + STRIDE * i - 2;
        if (getLE16(end) != usn) return false;
    }
    // Starts only once the loop above has matched the stride ends, so a refused buffer stays
    // unchanged.
    for (u32 i = 1; i < count; i++) Mem::copy(buffer + offset + 2 * i, buffer + STRIDE * i - 2, 2);
    return true;
}

void storeFixups(u8* buffer, u32 size) {
    if (size < 8) return;
    u32 offset = getLE16(buffer + 4);
    u32 count = getLE16(buffer + 6);
    if (size < offset + 4 || u64(offset) + 2ull * count > size) return;
    u16 usn = u16(getLE16(buffer + offset) + 1);
    putLE16(buffer + offset, usn);
    for (u32 i = 1; i < count && STRIDE * i <= size; i++) {
        u8* end = buffer + STRIDE * i - 2;
        // The real word goes into the array before the sequence number covers it.
        Mem::copy(end, buffer + offset + 2 * i, 2);
        putLE16(end, usn);
    }
}
