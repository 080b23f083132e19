// Building a drive's partition list from its MBR and the chain of extended
// tables, and (in the full mode, under the application's model host) the
// pseudo partitions for what they leave out.
#include <set>
#include <vector>
#include "DiskImpl.h"
#include "ModelEnv.h"
#include "PartitionLog.h"

namespace {
constexpr u32 TABLE_SLOTS = PartitionEntry::TABLE_ENTRIES;
constexpr u64 FIRST_USABLE = 63;  // gaps are looked for from here
constexpr u64 MIN_GAP = 128;      // gaps of this size or less are not shown

void traceTable(CharPrinter& out, u32 sector, const u8* buf) {
    out.hex().str("Partitiontable at Sector ").num(sector).endl();
    const u32 traced = PartitionEntry::TABLE_BYTES + 2;  // the entries and the signature
    for (u32 i = 0; i < traced; ++i) {
        out.num(buf[PartitionEntry::TABLE_OFFSET + i], 2).chr(' ');
        if (i % 16 == 15 || i == traced - 1) out.endl();
    }
}
}

void DiskImpl::partitionDiscover(bool quick) {
    partitions = nullptr;
    CharPrinter& out = *partitionLog();
    out.str(quick ? "Disk::partitionDiscover" : "Disk::partitionDiscover full extended").endl();
    if (!dev || bcount == 0 || bsize == 0) return;
    partitions = TList<Ref<Partition>>::create();
    // The engine lists the tables' partitions only; the application also
    // what they leave out.
    pseudo = diskmodel::host() != nullptr;
    readTables(quick);
    if (pseudo && !quick) addGapPartitions();
}

// What reading the chain of tables carries from one table to the next.
struct DiskImpl::TableWalk {
    u32 next[TABLE_SLOTS];  // the tables the current round links to
    u32 nextCount = 0;
    u32 base[TABLE_SLOTS] = {0};  // each chain's extended start
    u32 number = 0;               // the next partition number
};

void DiskImpl::readTables(bool quick) {
    CharPrinter& out = *partitionLog();
    if (bsize > diskmodel::MAX_BLOCK_SIZE) {
        out.hex().str("Block size ").num(bsize).str(" not supported, no partition table read").endl();
        out.endl();
        return;
    }
    std::vector<u8> buf(bsize < diskmodel::MIN_SECTOR_BUFFER ? diskmodel::MIN_SECTOR_BUFFER : bsize, 0);
    u32 current[TABLE_SLOTS] = {0};
    u32 currentCount = 1;
    TableWalk w;
    // A chain that leads back to a table read before would never end.
    std::set<u32> tablesRead;

    while (currentCount > 0) {
        w.nextCount = 0;
        for (u32 j = 0; j < currentCount; ++j) {
            u32 t = current[j];
            if (!tablesRead.insert(t).second) {
                out.hex().str("Partitiontable at Sector ").num(t).str(" read before, ignored").endl();
                continue;
            }
            Mem::zero(buf.data(), buf.size());
            if (dev->read(t, 1, buf.data()) != 1) continue;
            traceTable(out, t, buf.data());
            readTable(w, buf.data(), t, j, quick);
        }
        if (w.number < 4) w.number = 4;  // logical partitions are numbered from 4
        for (u32 k = 0; k < w.nextCount; ++k) current[k] = w.next[k];
        currentCount = w.nextCount;
    }
    out.endl();
}

// One table at sector t, reached through chain j: its entries in the order
// of their starts.
void DiskImpl::readTable(TableWalk& w, const u8* buf, u32 t, u32 j, bool quick) {
    CharPrinter& out = *partitionLog();
    if (!PartitionEntry::hasSignature(buf)) {
        out.str("NOT VALID").endl();
        if (pseudo && !quick && t == 0) {
            Ref<Partition> p = Partition::createPseudo(self(), w.number, 0, bcount, Partition::TYPE_WHOLE_DISK, true);
            if (p) {
                out.str("ENTIRE DISK, MAKING 0x31 PARTITION").endl();
                ++w.number;
                append(p);
            }
            out.str("Keine g\xFCltige partitionstabelle gefunden").endl();
        }
        return;
    }
    PartitionEntry entries[TABLE_SLOTS];
    u8 slots[TABLE_SLOTS];
    for (u32 k = 0; k < TABLE_SLOTS; ++k) {
        entries[k] = PartitionEntry::read(buf, k);
        slots[k] = u8(k);
    }
    for (u32 a = 0; a < TABLE_SLOTS; ++a)
        for (u32 b = a; b < TABLE_SLOTS; ++b)
            if (entries[a].start > entries[b].start) {
                std::swap(entries[a], entries[b]);
                std::swap(slots[a], slots[b]);
            }
    if (t == 0) w.number = 0;
    for (u32 k = 0; k < TABLE_SLOTS; ++k) takeEntry(w, entries[k], slots[k], t, j, quick);
    if (pseudo && partitions->isEmpty() && t == 0 && w.nextCount == 0 && !quick) {
        Ref<Partition> p = Partition::createPseudo(self(), w.number, 0, bcount, Partition::TYPE_SUPERFLOPPY, false);
        if (p) {
            out.str("PROBABLY SUPERFLOPPY, MAKING 0x32 PARTITION").endl();
            ++w.number;
            append(p);
        }
    }
}

// One entry of the table at sector t: an extended entry links to the next
// table, a data entry becomes a partition.
void DiskImpl::takeEntry(TableWalk& w, PartitionEntry e, u8 slot, u32 t, u32 j, bool quick) {
    CharPrinter& out = *partitionLog();
    if (e.bootFlag & 0x7F) {
        out.str("this appears to not be a partition table").endl();
        return;
    }
    if (e.type == 0) return;
    if (e.isExtended()) {
        out.hex().str("EXT PARTITION, Base: ").num(w.base[j]).endl();
        if (u64(e.start) + w.base[j] > 0xFFFFFFFFull) return;
        e.start += w.base[j];
        out.str("Modified Start: ").num(e.start).endl();
        if (quick || t == 0) {
            Ref<Partition> p = Partition::createFromEntry(self(), w.number, e, w.base[j], t, slot);
            if (p) {
                ++w.number;
                if (t == 0) w.base[j] = e.start;
            } else {
                out.str("Invalid Extended Partition (too big or something like it)").endl();
            }
        }
        bool below = e.start < bcount && e.start != t;
        // The application follows no link whose partition runs past the drive's end.
        bool follow = below && (!pseudo || bcount >= 0x100000000ull || u64(e.start) + e.count <= bcount);
        if (follow) {
            if (w.nextCount < TABLE_SLOTS) {
                w.next[w.nextCount++] = e.start;
            } else {
                out.hex().str("More than four next tables, ignored: ").num(e.start).endl();
            }
        }
        return;
    }
    // A data partition starts relative to its own table.
    if (u64(e.start) + t > 0xFFFFFFFFull) {
        out.hex().str("DATA PARTITION beyond 32 bits, ignored: ").num(e.start).str(" + ").num(t).endl();
        return;
    }
    e.start += t;
    out.hex().str("DATA PARTITION, Base: ").num(w.base[j]).endl();
    Ref<Partition> p = Partition::createFromEntry(self(), w.number, e, w.base[j], t, slot);
    if (p) {
        ++w.number;
        append(p);
    }
}

void DiskImpl::addGapPartitions() {
    CharPrinter& out = *partitionLog();
    // Non-extended partitions by start; equal starts keep list order.
    std::vector<Ref<Partition>> ordered;
    for (const Ref<Partition>& p : *partitions) {
        if (!p || p->isExtended()) continue;
        u32 s = p->entry().start;
        auto at = ordered.begin();
        while (at != ordered.end() && (*at)->entry().start <= s) ++at;
        ordered.insert(at, p);
    }

    struct Gap {
        u64 start, end;
        bool wholeDrive;
    };
    std::vector<Gap> gaps;
    u64 next = FIRST_USABLE;
    for (const Ref<Partition>& p : ordered) {
        PartitionEntry e = p->entry();
        u64 s = e.start;
        out.hex().str("GAP PARTITION: ").num(next).str(" - ").num(s).endl();
        if (next < s) gaps.push_back({next, s, false});
        u64 after = s + e.count;
        if (after > next) next = after;
    }
    if (next < bcount) {
        gaps.push_back({next, bcount, next == FIRST_USABLE});
        out.hex().str("GAP END PARTITION: ").num(next).str(" - ").num(bcount).endl();
    }
    for (const Gap& g : gaps) {
        if (g.end - g.start <= MIN_GAP) continue;
        Ref<Partition> p =
            g.wholeDrive
                ? Partition::createPseudo(self(), partitions->size(), 0, g.end, Partition::TYPE_WHOLE_DISK, true)
                : Partition::createPseudo(self(), partitions->size(), g.start, g.end, Partition::TYPE_GAP, true);
        if (p) {
            out.str("GAP PARTITION (0x30) INSERTED").endl();
            append(p);
        }
    }
}
