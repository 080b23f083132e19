/*
 * Builds the little-endian entry headers of both block list formats, with their checksum.
 */
#include "BlockListFormat.h"
#include "platform/system/Mem.h"

const char RAW_MAGIC[13] = "BLOCKS0.0.01";
const char COMPRESSED_MAGIC[13] = "CBLOCK1.0.00";

// Carries are folded back in: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002, and the result is 0xFFFD.
u16 internetChecksum(const u8* data, u32 words) {
    u32 sum = 0;
    for (u32 i = 0; i < words; ++i) {
        sum += getLE16(data + 2 * i);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return u16(~sum);
}

void makeRawHeader(u8* out, u64 firstBlock) {
    Mem::copy(RAW_MAGIC, out, BLOCKLIST_MAGIC_BYTES);
    putLE64(out + 12, firstBlock);
    // The checksum field lies within the summed words, so it must be zero while the sum is taken.
    putLE16(out + 20, 0);
    putLE16(out + 20, internetChecksum(out, RAW_HEADER_BYTES / 2));
}

void makeCompressedHeader(u8* out, u64 firstBlock, u32 blocks) {
    Mem::copy(COMPRESSED_MAGIC, out, BLOCKLIST_MAGIC_BYTES);
    putLE64(out + 12, firstBlock);
    putLE16(out + 20, 0);
    putLE32(out + 22, blocks);
    putLE32(out + 26, 0);
    putLE16(out + 20, internetChecksum(out, COMPRESSED_HEADER_BYTES / 2));
}
