/*
 * Plans an MBR partition layout in memory and writes it to the device on commit. Partitions are
 * placed in rising order, each behind the one before; place() makes that decision for both
 * addPartition and freeSpace, so the two agree. The first logical partition opens the extended
 * partition, and a later primary closes it for good. commit() then turns the slot list into the
 * main table and a chain of extended boot records.
 */
#include "PartMan.h"
#include <algorithm>
#include <vector>
#include "../ondisk/PartitionEntry.h"
#include "../system/Mem.h"

namespace {

constexpr u64 MBR_LIMIT = 0x100000000ull;  // entries hold 32-bit sectors

struct Slot {
    u64 start = 0;
    u64 size = 0;
    u8 type = 0;
    bool primary = true;
    bool active = false;
    u64 ebr = 0;  // logical: sector of its extended boot record
};

class PartManImpl : public PartMan {
public:
    PartManImpl(const Ref<BlockDev>& dev, u64 first, bool exactFirst, u64 unit, u32 heads, u32 sectors)
        : device(dev),
          firstSector(first),
          exactFirst(exactFirst),
          unit(unit ? unit : 1),
          heads(heads),
          sectorsPerTrack(sectors) {
        // Sectors from 2^32 on are left out, since a table entry could not hold their numbers.
        end = std::min<u64>(dev->blockCount(), MBR_LIMIT);
        blockBytes = dev->blockSize();
        if (firstSector == 0) firstSector = 1;  // sector 0 holds the table
    }

    bool addPartition(u64 sectors, u32 type, bool primary, bool active) override {
        // Extended types are refused because commit() creates the extended entry itself from the
        // logical slots.
        if (sectors == 0 || type == 0 || type > 0xFF || PartitionEntry::isExtendedType(u8(type))) return false;
        Place p = place(primary);
        if (!p.ok || sectors > p.room) return false;
        Slot s;
        s.start = p.start;
        s.size = sectors;
        s.type = u8(type);
        s.primary = primary;
        s.active = active;
        s.ebr = p.ebr;
        if (primary) {
            // The new primary lies behind the extended partition, so a further logical one could
            // not be added without enclosing it.
            if (extendedOpen) extendedOpen = false, extendedClosed = true;
        } else if (!extendedOpen) {
            extendedOpen = true;
            extendedStart = p.ebr;
            // The requested range counts only if the first record landed exactly on its start; if
            // earlier partitions already passed that point, the extended partition is sized by its
            // logical ones alone.
            keptExtended = wishSectors && p.ebr == wishStart;
        }
        slots.push_back(s);
        return true;
    }

    void keepExtended(u64 start, u64 sectors) override {
        // Must come before the first logical partition, otherwise it has no effect. Testing start
        // against end first keeps end - start from wrapping, and comparing by subtraction avoids
        // overflow in start + sectors.
        if (extendedOpen || extendedClosed || sectors == 0 || start >= end || sectors > end - start) return;
        wishStart = start;
        wishSectors = sectors;
    }

    u64 freeSpace(bool primary) override {
        // The room is for one partition and already excludes the gap that a logical one needs for
        // its record.
        Place p = place(primary);
        return p.ok ? p.room : 0;
    }

    bool getPartition(u32 index, u64* start, u64* size) override {
        if (index >= slots.size()) return false;
        if (start) *start = slots[index].start;
        if (size) *size = slots[index].size;
        return true;
    }

    u32 partitionCount() override { return u32(slots.size()); }

    bool commit() override {
        std::vector<u8> sector(blockBytes, 0);
        // The sector is read first so that boot code and disk signature survive; only the table
        // and the end signature are replaced.
        if (blockBytes < 512 || device->read(0, 1, sector.data()) != 1) return false;
        Mem::fill(sector.data() + PartitionEntry::TABLE_OFFSET, PartitionEntry::TABLE_BYTES, 0);
        // Table slots in the order the entries were made; the extended entry
        // stands where its first logical partition was added.
        u32 index = 0;
        bool extendedWritten = false;
        for (const Slot& s : slots) {
            if (s.primary) {
                putEntry(sector.data(), index++, s.active, s.type, s.start, s.size, s.start, s.size);
            } else if (!extendedWritten) {
                extendedWritten = true;
                u64 last = extendedEnd();
                // Type 0x0F marks an extended partition that reaches beyond CHS addressing. With
                // 255 heads and 63 sectors the boundary is sector 16450560.
                u8 t = last >= 1024ull * heads * sectorsPerTrack ? 0x0F : 0x05;
                putEntry(sector.data(), index++, false, t, extendedStart, last - extendedStart + 1, extendedStart,
                         last - extendedStart + 1);
            }
        }
        PartitionEntry::putSignature(sector.data());
        if (device->write(0, 1, sector.data()) != 1) return false;

        std::vector<const Slot*> logical;
        for (const Slot& s : slots)
            if (!s.primary) logical.push_back(&s);
        for (size_t i = 0; i < logical.size(); ++i) {
            const Slot& s = *logical[i];
            std::vector<u8> ebr(blockBytes, 0);
            // The start field counts from this partition's own record, while the CHS fields need
            // the absolute sector, so both are passed.
            putEntry(ebr.data(), 0, s.active, s.type, s.start - s.ebr, s.size, s.start, s.size);
            if (i + 1 < logical.size()) {
                const Slot& n = *logical[i + 1];
                // The link's length runs from the next record to the end of its partition. Its
                // start counts from the extended partition's first sector, not from the current
                // record.
                u64 len = n.start + n.size - n.ebr;
                putEntry(ebr.data(), 1, false, 0x05, n.ebr - extendedStart, len, n.ebr, len);
            }
            PartitionEntry::putSignature(ebr.data());
            if (device->write(s.ebr, 1, ebr.data()) != 1) return false;
        }
        return true;
    }

private:
    struct Place {
        bool ok = false;
        u64 start = 0;
        u64 room = 0;
        u64 ebr = 0;
    };

    u32 primaryCount() const {
        u32 n = 0;
        for (const Slot& s : slots) n += s.primary ? 1 : 0;
        return n;
    }
    // With a unit of 2048, 7048 becomes 8192, and 8192 stays as it is.
    u64 roundUp(u64 v) const { return (v + unit - 1) / unit * unit; }
    // Where the next partition (or extended record) may begin.
    u64 nextStart() const { return slots.empty() && exactFirst ? firstSector : roundUp(cursor()); }
    // The last slot also ends furthest out, because place() never goes back to fill an earlier
    // gap.
    u64 cursor() const {
        if (slots.empty()) return firstSector;
        const Slot& s = slots.back();
        return s.start + s.size;
    }
    // Gives the last sector inclusively, so callers add 1 for the next free sector or for a
    // length.
    u64 extendedEnd() const {
        u64 last = extendedStart;
        for (const Slot& s : slots)
            if (!s.primary) last = s.start + s.size - 1;
        if (keptExtended) last = std::max(last, wishStart + wishSectors - 1);
        return last;
    }

    // Where the next partition of that kind would go and how large it may be.
    Place place(bool primary) const {
        Place p;
        // The whole extended partition takes one of the four table slots, however many logical
        // partitions it holds.
        u32 used = primaryCount() + ((extendedOpen || extendedClosed) ? 1 : 0);
        if (primary) {
            if (used >= 4) return p;
            p.start = nextStart();
            // behind the extended partition, which may reach past its last logical one
            if (extendedOpen || extendedClosed) p.start = std::max(p.start, roundUp(extendedEnd() + 1));
        } else {
            // Only the first logical partition needs a table slot; later ones hang on the chain of
            // records.
            if (extendedClosed || (!extendedOpen && used >= 4)) return p;
            // The record sits in front of its partition: one unit when the
            // starts are aligned, one track otherwise.
            p.ebr = nextStart();
            // Moves the first record forward to the requested start, never backward over existing
            // partitions.
            if (!extendedOpen && wishSectors && p.ebr <= wishStart) p.ebr = wishStart;
            u64 gap = unit > 1 ? unit : sectorsPerTrack;
            // With unit 2048 and a record at 8192, the partition starts at 10240. Rounding matters
            // when a requested start is unaligned: a record at 10000 gives 12288.
            p.start = roundUp(p.ebr + gap);
        }
        if (p.start == 0 || p.start >= end) return p;
        p.room = end - p.start;
        if (p.room > 0xFFFFFFFFull) p.room = 0xFFFFFFFFull;
        p.ok = p.room > 0;
        return p;
    }

    void chs(u64 lba, u8* out) const {
        u64 perCyl = u64(heads) * sectorsPerTrack;
        u64 c = lba / perCyl, h = (lba / sectorsPerTrack) % heads, s = lba % sectorsPerTrack + 1;
        // Beyond cylinder 1023 the triple becomes the fixed bytes FE FF FF, whatever the geometry.
        if (c > 1023) c = 1023, h = 254, s = 63;
        out[0] = u8(h);
        out[1] = u8((s & 0x3F) | ((c >> 2) & 0xC0));
        out[2] = u8(c);
    }

    void putEntry(u8* table, u32 i, bool active, u8 type, u64 relStart, u64 count, u64 absStart, u64 absCount) const {
        PartitionEntry e;
        e.bootFlag = active ? PartitionEntry::ACTIVE : 0;
        chs(absStart, e.chsStart);
        e.type = type;
        chs(absStart + absCount - 1, e.chsEnd);
        e.start = u32(relStart);
        // The casts lose nothing, because every start and length was kept within 32 bits when the
        // partition was placed.
        e.count = u32(count);
        e.write(table, i);
    }

    Ref<BlockDev> device;
    u64 firstSector;
    bool exactFirst;
    u64 unit;
    u32 heads;
    u32 sectorsPerTrack;
    u64 end = 0;
    u32 blockBytes = 512;
    std::vector<Slot> slots;
    bool extendedOpen = false;
    bool extendedClosed = false;
    u64 extendedStart = 0;
    // the extended partition keepExtended asked for, and whether it was made so
    u64 wishStart = 0, wishSectors = 0;
    bool keptExtended = false;
};

}  // namespace

Ref<PartMan> PartMan::create(const Ref<BlockDev>& device, u64 firstSector, u32 sectorsPerTrack, u32 heads) {
    if (!device || device->blockCount() < 2) return nullptr;
    // Zero selects the customary 63 sectors and 255 heads. The cap of 63 is the largest number six
    // bits hold. The track length also serves as the alignment unit, but the first partition stays
    // exactly at firstSector.
    u32 spt = std::min<u32>(sectorsPerTrack ? sectorsPerTrack : 63, 63);
    u32 h = std::min<u32>(heads ? heads : 255, 255);
    return Ref<PartMan>(new PartManImpl(device, firstSector, true, spt, h, spt));
}

Ref<PartMan> PartMan::createAligned(const Ref<BlockDev>& device, u64 firstSector, u32 alignBytes) {
    if (!device || device->blockCount() < 2 || device->blockSize() == 0) return nullptr;
    u64 bs = device->blockSize();
    // Rounds up to whole blocks: 1 MiB is 2048 blocks of 512 bytes or 256 of 4096. An alignment of
    // 0 gives unit 1, and place() then puts one track between record and partition.
    u64 unit = (u64(alignBytes) + bs - 1) / bs;
    Ref<PartMan> m(new PartManImpl(device, firstSector, false, unit ? unit : 1, 255, 63));
    return m;
}
