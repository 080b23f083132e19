#pragma once
#include "../blockdevsvc/BlockDev.h"

// Lays out a new MBR partition table (with an extended partition for logical
// ones) on a device and writes it. Nothing reaches the device before commit.
//
// Layout: the first partition starts at firstSector (rounded up to the
// alignment), every further start is rounded up to the alignment; a logical
// partition is preceded by its extended boot record one alignment unit in
// front of it. The extended partition ends with its last logical partition,
// or where keepExtended asked; a primary partition added after it closes it to
// further logical ones and starts behind it.
class PartMan : public virtual Object {
public:
    // Starts aligned to sectorsPerTrack sectors; CHS values from heads and
    // sectorsPerTrack. The first partition starts at firstSector as given.
    static Ref<PartMan> create(const Ref<BlockDev>& device, u64 firstSector, u32 sectorsPerTrack, u32 heads);
    // Starts, the first included, aligned to alignBytes (rounded up to whole
    // blocks); firstSector is the lowest sector the first partition may take.
    // CHS values from 255 heads and 63 sectors.
    static Ref<PartMan> createAligned(const Ref<BlockDev>& device, u64 firstSector, u32 alignBytes);

    // False (and nothing changes) when the size does not fit, the type is 0 or
    // extended, or no table slot is left.
    virtual bool addPartition(u64 sectors, u32 type, bool primary, bool active) = 0;
    // The largest size addPartition would take now for that kind; 0 when none.
    virtual u64 freeSpace(bool primary) = 0;
    // The extended partition to make, called before its first logical
    // partition is added: its first record goes to start and it spans at
    // least sectors (a copy keeps the source's container with the room behind
    // its last logical partition). Not taken when start lies in front of
    // where the record may go, or the container would pass the device's end.
    virtual void keepExtended(u64 start, u64 sectors) = 0;
    // The index counts the added partitions in the order they were added.
    virtual bool getPartition(u32 index, u64* start, u64* size) = 0;
    virtual u32 partitionCount() = 0;
    // Writes the master boot record (its boot code and disk signature kept)
    // and the chain of extended boot records; false when a write fails.
    virtual bool commit() = 0;
};
