#include <algorithm>
#include <set>
#include "TableCleanUp.h"
#include "copycore/log/Logger.h"
#include "platform/ondisk/PartitionEntry.h"
#include "platform/system/Mem.h"

namespace {

constexpr u32 CHAIN_LIMIT = 1024;  // far more logical partitions than any table holds

struct ChainRecord {
    u64 sector;
    std::vector<u8> block;
};

bool restored(const std::vector<u64>& starts, u64 s) {
    return std::find(starts.begin(), starts.end(), s) != starts.end();
}

// Cleans the chain behind an extended entry; false when nothing of it remains.
bool cleanChain(const std::vector<u64>& starts, u64 extStart, u64 extCount, const Ref<BlockDev>& device) {
    u32 bs = device->blockSize();
    if (bs < 512) return false;
    std::vector<ChainRecord> chain;
    std::set<u64> seen;
    u64 sector = extStart;
    for (u32 guard = 0; guard < CHAIN_LIMIT; ++guard) {
        if (!seen.insert(sector).second) {
            logAt(LOG_WARNING)->str("Extended chain returns to sector ").hex().num(sector).endl();
            break;
        }
        ChainRecord r{sector, std::vector<u8>(bs, 0)};
        if (device->read(sector, 1, r.block.data()) != 1) break;
        if (!PartitionEntry::hasSignature(r.block.data())) break;
        chain.push_back(r);
        PartitionEntry link = PartitionEntry::read(r.block.data(), 1);
        if (link.isEmpty()) break;
        u64 next = u64(link.start) + extStart;
        if (next < extStart || next >= extStart + extCount) break;
        sector = next;
    }
    // the records whose logical partition stays, in chain order
    std::vector<ChainRecord*> kept;
    for (ChainRecord& r : chain) {
        PartitionEntry logical = PartitionEntry::read(r.block.data(), 0);
        if (!logical.isEmpty() && restored(starts, r.sector + logical.start)) kept.push_back(&r);
    }
    if (kept.empty()) return false;
    // the first record stays the chain's head: it keeps its place with its
    // logical entry cleared when that one goes
    std::vector<ChainRecord*> out;
    if (kept[0] != &chain[0]) {
        Mem::fill(PartitionEntry::slotIn(chain[0].block.data(), 0), PartitionEntry::SIZE, 0);
        out.push_back(&chain[0]);
    }
    out.insert(out.end(), kept.begin(), kept.end());
    for (size_t i = 0; i < out.size(); ++i) {
        u8* link = PartitionEntry::slotIn(out[i]->block.data(), 1);
        if (i + 1 < out.size()) {
            // link to the next kept record: its start relative to the extended partition
            PartitionEntry nextLogical = PartitionEntry::read(out[i + 1]->block.data(), 0);
            u64 nextSector = out[i + 1]->sector;
            u64 logicalEnd = nextSector + nextLogical.start + nextLogical.count;
            PartitionEntry e = PartitionEntry::fromBytes(link);
            e.type = 0x05;
            e.start = u32(nextSector - extStart);
            e.count = u32(logicalEnd - nextSector);
            e.toBytes(link);
        } else {
            Mem::fill(link, PartitionEntry::SIZE, 0);
        }
        if (device->write(out[i]->sector, 1, out[i]->block.data()) != 1)
            logAt(LOG_ERROR)->str("Couldn't write extended record at ").hex().num(out[i]->sector).endl();
    }
    return true;
}

}  // namespace

void cleanPartitionTable(const std::vector<u64>& starts, u8* table, const Ref<BlockDev>& device) {
    const u32 last = PartitionEntry::TABLE_ENTRIES - 1;
    const u32 size = PartitionEntry::SIZE;
    for (u32 i = 0; i <= last;) {
        PartitionEntry e = PartitionEntry::fromBytes(table + i * size);
        bool keep;
        if (e.isEmpty()) {
            i += 1;
            continue;
        }
        if (e.isExtended()) keep = device && cleanChain(starts, e.start, e.count, device);
        else keep = restored(starts, e.start);
        if (keep) {
            i += 1;
            continue;
        }
        for (u32 j = i; j < last; ++j) {
            logAt(LOG_TRACE)->str("Copying from ").dec().num(j + 1).str(" to ").num(j).endl();
            Mem::copy(table + (j + 1) * size, table + j * size, size);
        }
        Mem::fill(table + last * size, size, 0);
        // the entries moved up may hold nothing but zeros: stop once all are empty
        bool rest = false;
        for (u32 j = i; j <= last; ++j) rest = rest || !PartitionEntry::fromBytes(table + j * size).isEmpty();
        if (!rest) break;
    }
}
