/*
 * Parses a block list as a state machine that takes input in pieces of any size. feed() gathers
 * each header or count in field, where it may span several calls, then headerDone() or countDone()
 * checks it and picks the next state. Data is counted down in skip and, for compressed entries
 * with an inflate queue, appended there. The first fault is kept and makes later feed() calls
 * return false. After the last feed(), settle() collects the inflate results still outstanding.
 */
#include "BlockListScan.h"
#include <cstring>
#include "BlockListFormat.h"
#include "platform/system/Mem.h"

namespace {

// A run of count blocks from first must lie inside the stream.
bool inStream(u64 first, u64 count, u64 highest) {
    // Subtracting keeps first + count from overflowing. With highest 99 and first 90, count 10
    // passes (9 <= 9) and 11 fails.
    return count == 0 || (first <= highest && count - 1 <= highest - first);
}

}  // namespace

bool BlockListScan::fail(const char* why) {
    if (problem.empty()) problem = why;
    return false;
}

bool BlockListScan::deliver(bool wait) {
    // With no sink to write to, the queue must have been created with keepOutput false.
    InflateQueue::Delivery r = inflater->deliverOldest(nullptr, wait);
    if (r == InflateQueue::DAMAGED) return fail("Compressed entry does not inflate to its blocks");
    return r == InflateQueue::DELIVERED;
}

bool BlockListScan::openEntry(u64 first, u32 count) {
    if (!inflater) return true;
    // the oldest entries are waited for when a new one would not fit in flight
    while (!inflater->hasRoom(count))
        if (!deliver(true)) return false;
    if (!inflater->open(first, count)) return fail("Compressed entry larger than any buffer");
    entryOpen = true;
    return true;
}

void BlockListScan::closeEntry() {
    if (!entryOpen) return;
    inflater->close();
    entryOpen = false;
}

// True does not mean the list is complete; atEnd() tells that.
bool BlockListScan::settle() {
    if (!inflater || damaged()) return !damaged();
    closeEntry();
    while (!inflater->empty())
        if (!deliver(true)) return false;
    return true;
}

u32 BlockListScan::headerSize() const {
    // The length depends on the magic, so feed() first asks for the magic alone, then for the
    // rest.
    if (collected < BLOCKLIST_MAGIC_BYTES) return BLOCKLIST_MAGIC_BYTES;
    return std::memcmp(field, COMPRESSED_MAGIC, BLOCKLIST_MAGIC_BYTES) == 0 ? COMPRESSED_HEADER_BYTES
                                                                            : RAW_HEADER_BYTES;
}

bool BlockListScan::headerDone() {
    u32 size = headerSize();
    u8 copy[COMPRESSED_HEADER_BYTES];
    std::memcpy(copy, field, size);
    u16 stored = getLE16(copy + 20);
    // The checksum was taken with its own field zero; the copy leaves field intact for the reads
    // below.
    putLE16(copy + 20, 0);
    if (internetChecksum(copy, size / 2) != stored) return fail("Block-list header checksum does not match");
    u64 first = getLE64(field + 12);
    collected = 0;
    if (size == RAW_HEADER_BYTES) {
        if (first == ALL_ONES64) {
            state = END;
            return true;
        }
        mode = 1;
        // Not range-checked until a group's count is known, in countDone().
        next = first;
    } else {
        u32 count = getLE32(field + 22);
        if (count == 0 || !inStream(first, count, highest)) return fail("Compressed entry past the stream's end");
        blockTotal += count;
        mode = 2;
        if (!openEntry(first, count)) return false;
    }
    state = COUNT;
    return true;
}

bool BlockListScan::countDone() {
    collected = 0;
    // a header follows the last group or chunk of a run
    if (std::memcmp(field, RAW_MAGIC, 4) == 0 || std::memcmp(field, COMPRESSED_MAGIC, 4) == 0) {
        closeEntry();
        // These four bytes already begin the next header, so they stay in field.
        collected = 4;
        state = HEADER;
        return true;
    }
    u32 value = getLE32(field);
    if (mode == 1) {
        if (!inStream(next, value, highest)) return fail("Run past the stream's end");
        blockTotal += value;
        next += value;
        // Widened first: 0x100000 blocks of 4096 bytes would wrap to 0 in 32 bits.
        skip = u64(value) * blockSize;
    } else {
        if (value == 0) return fail("Empty chunk in a compressed entry");
        skip = value;
    }
    state = skip ? DATA : COUNT;
    return true;
}

bool BlockListScan::feed(const u8* data, u64 n) {
    if (damaged()) return false;
    u64 used = 0;
    bool ok = true;
    while (ok && used < n) {
        if (state == END) {
            ok = fail("Data after the block list's end");
            break;
        }
        if (state == DATA) {
            u64 k = skip < n - used ? skip : n - used;
            // k fits in 32 bits, as a chunk's skip comes from a 32-bit length.
            if (mode == 2 && entryOpen && !inflater->append(data + used, u32(k))) {
                ok = fail("Compressed entry longer than its blocks allow");
                break;
            }
            skip -= k;
            used += k;
            if (skip == 0) state = COUNT;
            continue;
        }
        u32 want = state == HEADER ? headerSize() : 4;
        u64 k = want - collected < n - used ? want - collected : n - used;
        std::memcpy(field + collected, data + used, k);
        collected += u32(k);
        used += k;
        if (collected < want) continue;
        if (state == COUNT) {
            ok = countDone();
        } else if (want == BLOCKLIST_MAGIC_BYTES) {
            // collected is kept, so the next round continues this header at its full size.
            if (std::memcmp(field, RAW_MAGIC, want) != 0 && std::memcmp(field, COMPRESSED_MAGIC, want) != 0)
                ok = fail("Unknown block-list header");
        } else {
            ok = headerDone();
        }
    }
    consumed += used;
    return ok;
}
