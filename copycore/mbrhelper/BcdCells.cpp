// The cells of a hive's bins, walked as raw bytes.
#include "copycore/mbrhelper/BcdCells.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

namespace {
// Walks the bins of a registry hive in memory and rewrites the matching device cells in place.
// scanBcdCells checks marks and sizes and keeps its cursor inside the bin; patchCell then judges a
// cell of the right length by its fields. The buffer keeps its length, so a caller can write it
// back over what it read.
constexpr u32 HIVE_BLOCK = 4096;
constexpr u32 FIRST_CELL = 32;
constexpr u32 DEVICE_CELL_SIZE = 0x60;
constexpr u32 AT_KIND = 0x14;
constexpr u32 AT_LENGTH = 0x1C;
constexpr u32 AT_OFFSET = 0x24;
constexpr u32 AT_PARTITION = 0x38;
constexpr u32 AT_SIGNATURE = 0x3C;

// c points at the cell's size field and needs 96 readable bytes. The fields are tested before the
// first write, so a refused cell stays as it was.
bool patchCell(u8* c, u32 oldSignature, u32 newSignature, u64 oldOffset, u64 newOffset) {
    if (getLE32(c + AT_KIND) != 6 || getLE32(c + AT_LENGTH) != 0x48 || getLE32(c + AT_PARTITION) != 1) return false;
    if (oldSignature != 0 && getLE32(c + AT_SIGNATURE) != oldSignature) return false;
    if (oldOffset != 0 && getLE64(c + AT_OFFSET) != oldOffset) return false;
    putLE32(c + AT_SIGNATURE, newSignature);
    if (newSignature == 0) {
        // A cell turned to kind 5 fails the kind test above, so a later call passes it by.
        putLE32(c + AT_KIND, 5);
        putLE32(c + AT_PARTITION, 0);
        putLE64(c + AT_OFFSET, 0);
    }
    if (newOffset != 0) putLE64(c + AT_OFFSET, newOffset);
    return true;
}
}

bool scanBcdCells(u8* contents, u32 size, u32 oldSignature, u32 newSignature, u64 oldOffset, u64 newOffset) {
    if (!contents || size <= HIVE_BLOCK || Mem::compare(contents, "regf", 4) != 0) return false;
    bool changed = false;
    for (u64 p = HIVE_BLOCK; p + HIVE_BLOCK <= size;) {
        u8* block = contents + p;
        if (Mem::compare(block, "hbin", 4) != 0) {
            logAt(LOG_WARNING)->str("BCD section has not a HIVE header.").endl();
            break;
        }
        // A bin may span several 4 KiB blocks; a recorded size that does not
        // fit the store counts as one block.
        u32 bin = getLE32(block + 8);
        // With size 0x5000 and p 0x3000, a recorded 0x4000 would end at 0x7000, so 0x1000 is taken
        // instead. The sum is 64-bit and cannot wrap.
        if (bin < HIVE_BLOCK || bin % HIVE_BLOCK != 0 || p + bin > size) bin = HIVE_BLOCK;
        // p moves on before the cells are read, so a break in the inner loop gives up this bin
        // alone.
        p += bin;
        for (u32 q = FIRST_CELL; q + 4 <= bin;) {
            s32 s = s32(getLE32(block + q));
            if (s == 0) {
                logAt(LOG_WARNING)->str("BCD file iterator encoundered zero-sized.. whatever").endl();
                break;
            }
            // The smallest 32-bit value has no absolute value; cells are 8-byte
            // multiples and at least 8 bytes long, so anything else is damage.
            if (s == s32(0x80000000u)) {
                logAt(LOG_WARNING)->str("BCD cell size out of range").endl();
                break;
            }
            u32 len = s < 0 ? u32(-s) : u32(s);
            if (len < 8 || len % 8 != 0) {
                logAt(LOG_WARNING)->str("BCD cell size out of range").endl();
                break;
            }
            if (u64(q) + len > bin) {
                logAt(LOG_WARNING)->str("BCD file size index out of range...").endl();
                break;
            }
            if (len == DEVICE_CELL_SIZE && patchCell(block + q, oldSignature, newSignature, oldOffset, newOffset))
                changed = true;
            q += len;
        }
    }
    return changed;
}
