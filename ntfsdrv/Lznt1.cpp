/*
 * Both routines work chunk by chunk, with up to 4096 bytes of data behind a two-byte header. The
 * decompressor copies the unit aside and rebuilds the data over it, while the compressor builds
 * its stream in a separate buffer and overwrites the unit only once the result is known to pay. A
 * back-reference divides its 16 bits between distance and length by its position in the chunk, so
 * both directions must take that split from the same helper.
 */
#include "Lznt1.h"
#include <vector>
#include "platform/system/Mem.h"

static constexpr u32 CHUNK = 4096;

// Bits of a back-reference token that hold the length, for a token whose
// output lies at position pos (1 or more) of its chunk.
static u32 lengthBits(u32 pos) {
    // Positions 1 to 16 give 12 length bits, position 17 gives 11 and position 4096 gives 4; the
    // remaining bits hold the distance.
    u32 p = pos - 1;
    u32 k = 12;
    while (p >= 16) {
        p >>= 1;
        k--;
    }
    return k;
}

bool lznt1Decompress(u8* unit, u32 unitSize) {
    // Output overwrites the unit from its start, where unread input still lies.
    std::vector<u8> in(unit, unit + unitSize);
    u32 ip = 0, op = 0;
    bool sound = true;
    while (op < unitSize && ip + 2 <= unitSize) {
        u16 header = getLE16(&in[ip]);
        // A zero size field ends the stream, so zero padding behind the last chunk stops the loop.
        if ((header & 0x0FFF) == 0) break;
        ip += 2;
        u32 chunkStart = op;
        u32 chunkEnd = op + CHUNK < unitSize ? op + CHUNK : unitSize;
        if (!(header & 0x8000)) {
            // Stored chunk: the bytes as they are.
            u32 n = chunkEnd - op;
            if (ip + n > unitSize) n = unitSize - ip;
            Mem::copy(&in[ip], unit + op, n);
            ip += n;
            op += n;
        } else {
            u64 dataEnd = u64(ip) + (header & 0x0FFF) + 1;
            if (dataEnd > unitSize) dataEnd = unitSize;
            while (op < chunkEnd && ip < dataEnd && sound) {
                u8 flags = in[ip++];
                for (u32 bit = 0; bit < 8 && op < chunkEnd && ip < dataEnd; bit++) {
                    if (!(flags & (1u << bit))) {
                        unit[op++] = in[ip++];
                        continue;
                    }
                    u32 pos = op - chunkStart;
                    // At position 0 there is nothing to refer back to, and lengthBits would wrap
                    // below zero.
                    if (ip + 2 > dataEnd || pos == 0) {
                        sound = false;
                        break;
                    }
                    u16 token = getLE16(&in[ip]);
                    ip += 2;
                    u32 k = lengthBits(pos);
                    // Example: at position 3, k is 12 and token 0x2003 means length 6 from 3 bytes
                    // back.
                    u32 length = (token & ((1u << k) - 1)) + 3;
                    u32 displacement = (u32(token) >> k) + 1;
                    if (displacement > pos) {
                        sound = false;
                        break;
                    }
                    // Copying must go byte by byte: a distance shorter than the length reads bytes
                    // this same loop has just written.
                    for (u32 j = 0; j < length && op < chunkEnd; j++, op++) unit[op] = unit[op - displacement];
                }
            }
            ip = u32(dataEnd);
        }
        if (!sound) break;
        // A chunk that gives less than its 4096 bytes is followed by zeros.
        Mem::zero(unit + op, chunkEnd - op);
        op = chunkEnd;
    }
    // After damage, the output before the bad token stays and the rest becomes zeros.
    Mem::zero(unit + op, unitSize - op);
    return sound;
}

u32 lznt1Compress(u8* unit, u32 unitSize, u32 clusterSize) {
    if (clusterSize == 0 || unitSize % CHUNK != 0) return 16;
    std::vector<u8> out(unitSize + unitSize / 16 + 2);
    u32 op = 0;
    for (u32 chunkStart = 0; chunkStart < unitSize; chunkStart += CHUNK) {
        u32 chunkEnd = chunkStart + CHUNK;
        u32 headerAt = op;
        op += 2;
        u32 in = chunkStart;
        // One group takes at most 17 bytes, a flag byte and eight tokens, so this margin keeps its
        // writes inside the buffer.
        while (in < chunkEnd && op < out.size() - 18) {
            u32 flagAt = op++;
            out[flagAt] = 0;
            for (u32 j = 0; j < 8 && in < chunkEnd; j++) {
                u32 pos = in - chunkStart;
                u32 bestLen = 0, bestAt = 0;
                u32 k = 12;
                if (pos > 2) {
                    k = lengthBits(pos);
                    u32 mask = (1u << k) - 1;
                    u32 maxDisp = (0xFFFFu >> k) + 1;
                    u32 start = in - chunkStart > maxDisp ? in - maxDisp : chunkStart;
                    for (u32 c = start; c + 3 <= in; c++) {
                        if (in + 2 >= chunkEnd || unit[c] != unit[in] || unit[c + 1] != unit[in + 1] ||
                            unit[c + 2] != unit[in + 2])
                            continue;
                        u32 len = 3;
                        // The length may run past the current position into overlapping data, but
                        // not past what k bits can hold, mask + 3.
                        while (in + len < chunkEnd && in + len < unitSize && len < mask + 3 &&
                               unit[c + len] == unit[in + len])
                            len++;
                        if (len > bestLen) {
                            bestLen = len;
                            bestAt = c;
                        }
                    }
                }
                if (bestLen >= 3) {
                    u32 mask = (1u << k) - 1;
                    // Distance 3 and length 6 with k = 12 give 0x2003.
                    u16 token = u16(((in - bestAt - 1) << k) | ((bestLen - 3) & mask));
                    putLE16(&out[op], token);
                    op += 2;
                    out[flagAt] |= u8(1u << j);
                    in += bestLen;
                } else {
                    out[op++] = unit[in++];
                }
            }
        }
        u32 dataBytes = op - headerAt - 2;
        if (dataBytes >= CHUNK - 1 || in < chunkEnd) {
            // Not worth it: the chunk is stored as it is, its header still
            // carrying the signature (3) that readers check.
            putLE16(&out[headerAt], 0x3FFF);
            Mem::copy(unit + chunkStart, &out[headerAt + 2], CHUNK);
            op = headerAt + 2 + CHUNK;
        } else {
            // The size field holds the byte count less one: a chunk of equal bytes packs into 6
            // and gets 0xB005.
            putLE16(&out[headerAt], u16((dataBytes - 1) | 0xB000));
        }
    }
    u32 total = op;
    // The unit has only been read so far, so giving up here leaves it intact.
    if (total / clusterSize >= 15) return 16;
    Mem::copy(out.data(), unit, total);
    u32 padded = (total + CHUNK - 1) / CHUNK * CHUNK;
    if (padded > unitSize) padded = unitSize;
    Mem::zero(unit + total, padded - total);
    return total / clusterSize + (total % clusterSize ? 1 : 0);
}
