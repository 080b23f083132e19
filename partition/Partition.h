#pragma once
#include "Disk.h"
#include "platform/ondisk/PartitionEntry.h"

// One entry of a drive's partition list: a real table entry or a pseudo
// partition (gap, whole drive, superfloppy). A block device over its sectors.
class Partition : public virtual Object, public virtual BlockDev {
public:
    static constexpr u8 TYPE_GAP = 0x30;
    static constexpr u8 TYPE_WHOLE_DISK = 0x31;
    static constexpr u8 TYPE_SUPERFLOPPY = 0x32;

    // From a table entry whose start is absolute on the drive; the count of the
    // caller's copy is shortened when the entry runs past the drive's end.
    // Null when the entry starts at or past the end or overlaps a listed partition.
    static Ref<Partition> createFromEntry(const Ref<Disk>& disk, u32 number, PartitionEntry& entry, u64 ptBase,
                                          u64 ptLocation, u8 ptIndex);
    // Over the sectors start up to end (end excluded).
    static Ref<Partition> createPseudo(const Ref<Disk>& disk, u32 number, u64 start, u64 end, u8 type, bool pseudo);

    virtual PartitionEntry entry() = 0;
    virtual u64 ptBase() = 0;
    virtual u64 ptLocation() = 0;
    virtual u32 ptIndex() = 0;
    virtual bool overlaps(const Ref<Partition>& other) = 0;
    virtual bool isExtended() = 0;
    virtual bool isLogical() = 0;
    virtual bool isPrimary() = 0;
    virtual bool isSynthetic() = 0;
    virtual Ref<String> typeName() = 0;
    virtual u32 number() = 0;
    // Boot-sector fixes; true when block 0 was read and written back.
    virtual bool fixHiddenSectors(u64 unused, bool patchCode) = 0;
    virtual bool fixBootSectorSize(u64 unused, bool patchCode) = 0;
    // Recomputes the CHS fields of the entry copy; nothing reaches the drive.
    virtual void fillChs(u32 unused, u32 heads, u32 sectorsPerTrack, u32 offset) = 0;
    virtual u32 diskBusType() = 0;
    virtual void setSynthetic() = 0;
    virtual void setChsMismatch() = 0;
    virtual bool hasChsMismatch() = 0;
    virtual Ref<String> diskName() = 0;
    virtual bool isPseudo() = 0;
    // Volume facts.
    virtual Ref<String> label() = 0;
    virtual Ref<String> fsName() = 0;
    virtual u32 fsCodeA() = 0;
    virtual u32 fsCodeB() = 0;
    virtual u64 freeSectors() = 0;
    virtual bool fsFlag() = 0;
};
