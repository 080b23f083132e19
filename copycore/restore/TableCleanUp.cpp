#include <algorithm>
#include <set>
#include "TableCleanUp.h"
#include "copycore/log/Logger.h"
#include "partition/PartitionEntry.h"
#include "platform/system/Mem.h"

namespace {

constexpr u32 CHAIN_LIMIT = 1024;  // far more logical partitions than any table holds

bool isExtended(u8 type) { return type == 0x05 || type == 0x0F || type == 0x85; }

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
        if (getLE16(r.block.data() + PartitionEntry::SIGNATURE_OFFSET) != PartitionEntry::SIGNATURE) break;
        chain.push_back(r);
        const u8* link = r.block.data() + PartitionEntry::TABLE_OFFSET + 16;
        if (link[4] == 0) break;
        u64 next = u64(getLE32(link + 8)) + extStart;
        if (next < extStart || next >= extStart + extCount) break;
        sector = next;
    }
    // the records whose logical partition stays, in chain order
    std::vector<ChainRecord*> kept;
    for (ChainRecord& r : chain) {
        const u8* logical = r.block.data() + PartitionEntry::TABLE_OFFSET;
        if (logical[4] != 0 && restored(starts, r.sector + getLE32(logical + 8))) kept.push_back(&r);
    }
    if (kept.empty()) return false;
    // the first record stays the chain's head: it keeps its place with its
    // logical entry cleared when that one goes
    std::vector<ChainRecord*> out;
    if (kept[0] != &chain[0]) {
        Mem::fill(chain[0].block.data() + PartitionEntry::TABLE_OFFSET, 16, 0);
        out.push_back(&chain[0]);
    }
    out.insert(out.end(), kept.begin(), kept.end());
    for (size_t i = 0; i < out.size(); ++i) {
        u8* link = out[i]->block.data() + PartitionEntry::TABLE_OFFSET + 16;
        if (i + 1 < out.size()) {
            // link to the next kept record: its start relative to the extended partition
            u8* nextLogical = out[i + 1]->block.data() + PartitionEntry::TABLE_OFFSET;
            u64 nextSector = out[i + 1]->sector;
            u64 logicalEnd = nextSector + getLE32(nextLogical + 8) + getLE32(nextLogical + 12);
            PartitionEntry e = PartitionEntry::fromBytes(link);
            e.type = 0x05;
            e.start = u32(nextSector - extStart);
            e.count = u32(logicalEnd - nextSector);
            e.toBytes(link);
        } else {
            Mem::fill(link, 16, 0);
        }
        if (device->write(out[i]->sector, 1, out[i]->block.data()) != 1)
            logAt(LOG_ERROR)->str("Couldn't write extended record at ").hex().num(out[i]->sector).endl();
    }
    return true;
}

}  // namespace

void cleanPartitionTable(const std::vector<u64>& starts, u8* table, const Ref<BlockDev>& device) {
    for (u32 i = 0; i <= 3;) {
        u8* e = table + i * 16;
        bool keep;
        if (e[4] == 0) {
            i += 1;
            continue;
        }
        if (isExtended(e[4])) keep = device && cleanChain(starts, getLE32(e + 8), getLE32(e + 12), device);
        else keep = restored(starts, getLE32(e + 8));
        if (keep) {
            i += 1;
            continue;
        }
        for (u32 j = i; j < 3; ++j) {
            logAt(LOG_TRACE)->str("Copying from ").dec().num(j + 1).str(" to ").num(j).endl();
            Mem::copy(table + (j + 1) * 16, table + j * 16, 16);
        }
        Mem::fill(table + 48, 16, 0);
        // the entries moved up may hold nothing but zeros: stop once all are empty
        bool rest = false;
        for (u32 j = i; j <= 3; ++j) rest = rest || table[j * 16 + 4] != 0;
        if (!rest) break;
    }
}
