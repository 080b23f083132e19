/*
 * Represents a range of a drive's sectors as a block device of its own, numbered from 0, together
 * with its table entry and volume facts. The constructor only stores values; the checks are in the
 * Partition factories, which should be used to create one. Facts are filled in a second step,
 * because the object hands out a reference to itself there. After that, identity and transfers are
 * passed to the drive, while the entry and the facts are answered from the copies kept here.
 */
#pragma once
#include "Partition.h"

// The one implementation of Partition.
class PartitionImpl final : public Partition {
public:
    PartitionImpl(const Ref<Disk>& disk, u32 number, const PartitionEntry& entry, u64 blockCount, u64 ptBase,
                  u64 ptLocation, u32 ptIndex, bool pseudo);

    // Fills the volume facts from the model host; without one, or when no
    // volume is recognised, the defaults stand.
    void fillVolumeFacts();

    // Returns a copy, so changing the result leaves the partition as it is.
    PartitionEntry entry() override { return entry_; }
    u64 ptBase() override { return ptBase_; }
    u64 ptLocation() override { return ptLocation_; }
    u32 ptIndex() override { return ptIndex_; }
    bool overlaps(const Ref<Partition>& other) override;
    bool isExtended() override { return entry_.isExtended(); }
    // The number alone decides. Discovery numbers the first table's entries from 0 and continues
    // from at least 4 in the next tables, so 0 to 3 are primary. An extended partition is neither
    // primary nor logical.
    bool isLogical() override { return !isExtended() && number_ >= 4; }
    bool isPrimary() override { return !isExtended() && number_ <= 3; }
    bool isSynthetic() override { return synthetic != 0; }
    Ref<String> typeName() override;
    u32 number() override { return number_; }
    bool fixHiddenSectors(u64 unused, bool patchCode) override;
    bool fixBootSectorSize(u64 unused, bool patchCode) override;
    void fillChs(u32 unused, u32 heads, u32 sectorsPerTrack, u32 offset) override;
    u32 diskBusType() override;
    void setSynthetic() override { synthetic = 1; }
    void setChsMismatch() override { chsMismatch = 1; }
    bool hasChsMismatch() override { return chsMismatch != 0; }
    Ref<String> diskName() override;
    bool isPseudo() override { return pseudo_ != 0; }
    Ref<String> label() override { return label_; }
    Ref<String> fsName() override { return fsName_; }
    u32 fsCodeA() override { return fsCodeA_; }
    u32 fsCodeB() override { return fsCodeB_; }
    u64 freeSectors() override { return freeSectors_; }
    bool fsFlag() override { return fsFlag_ != 0; }

    u32 blockSize() override;
    // The 64-bit length, which can exceed what the entry's count can hold.
    u64 blockCount() override { return bcount; }
    u32 readShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 read(u64 lba, u32 count, void* buffer) override;
    u32 writeShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 write(u64 lba, u32 count, const void* buffer) override;
    bool attachSharedBuffer(const Ref<PMem>& buffer) override;
    Ref<String> controller() override;
    Ref<String> channel() override;
    Ref<String> device() override;
    Ref<String> lun() override;
    Ref<String> name() override { return typeName(); }
    Ref<String> serial() override;
    Ref<String> vendor() override;
    Ref<String> firmware() override;
    u32 flagMask() override;
    u32 getFlags() override;
    u32 setFlags(u32 flags) override;
    u32 maxTransfer() override;
    u32 mediumPresent() override { return 0; }

private:
    // The drive, when it still lives, and lba cut to the partition; null otherwise.
    Ref<Disk> transfer(u64 lba, u32& count);
    Ref<BlockDev> diskDevice();
    // These three helpers take a BlockDev getter and supply the fallback when the drive is gone,
    // so each forwarding method needs only to name its getter.
    Ref<String> diskText(Ref<String> (BlockDev::*op)());
    Ref<String> deviceText(Ref<String> (BlockDev::*op)());
    u32 diskNumber(u32 (BlockDev::*op)());
    // Reads block 0, applies the fields and writes it back.
    bool fixBootSector(bool size, bool patchCode);

    // Its start is absolute on the drive and its count already cut to the drive's end, so it can
    // differ from the bytes on disk.
    PartitionEntry entry_;
    u8 chsMismatch = 0;
    // Weak because the drive's list owns its partitions; a strong reference back would form a
    // cycle that keeps both from being freed.
    WeakRef<Disk> disk;
    u64 bcount;
    u32 number_;
    // Added to the block number of every transfer.
    u32 start;
    u8 synthetic = 0;
    // The extended start held for the chain when discovery took the entry; 0 for pseudo
    // partitions.
    u64 ptBase_;
    // The sector of the table that holds the entry. With ptIndex_ it locates the entry on disk:
    // slot 2 begins at byte 446 + 2 * 16 = 478 of that sector. Pseudo partitions have 0 in both,
    // though no table entry stands behind them.
    u64 ptLocation_;
    u32 ptIndex_;
    u8 pseudo_;
    Ref<String> label_;
    Ref<String> fsName_;
    // The same starting values as in VolumeFacts, so a host that leaves the codes alone changes
    // nothing.
    u32 fsCodeA_ = 3, fsCodeB_ = 3;
    u64 freeSectors_ = 0;
    u8 fsFlag_ = 0;
};

// True when the entry's CHS values fit a geometry tried for the drive; traces a misfit.
bool chsValuesFit(const Ref<Disk>& disk, const PartitionEntry& entry, u32 number);
