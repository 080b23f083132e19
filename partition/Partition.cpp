/*
 * Makes partitions and maps their block numbers onto the drive. The two factories check their
 * input, build the object and only then ask the host for volume facts. Every transfer passes
 * through one range check and is then shifted by the partition's start. The drive is held weakly,
 * so each call first obtains it and falls back to null, 0 or false, or 512 for the block size,
 * once it is gone.
 */
#include "PartitionImpl.h"
#include "ModelEnv.h"
#include "PartitionLog.h"

Ref<Partition> Partition::createFromEntry(const Ref<Disk>& disk, u32 number, PartitionEntry& entry, u64 ptBase,
                                          u64 ptLocation, u8 ptIndex) {
    if (!disk) return nullptr;
    bool chsFit = true;
    // Done before the count is cut below, so the check sees the length given in the table. Other
    // buses skip it and count as fitting.
    if (disk->busType() == Disk::BUS_IDE) chsFit = chsValuesFit(disk, entry, number);

    u64 driveEnd = disk->blockCount();
    partitionLog()
        ->hex()
        .str("Disk Size: ")
        .num(driveEnd)
        .str(", Partition: ")
        .num(entry.start)
        .str(" - ")
        .num(u64(entry.start) + entry.count)
        .endl();
    // A start equal to the drive's size is refused too, as the last sector is one less. This also
    // keeps the subtraction below from wrapping.
    if (entry.start >= driveEnd) return nullptr;
    // The sum is made in 64 bits because start plus count can pass 32. On a drive of 1000 sectors,
    // start 900 with count 200 is cut to 100. The caller sees the new count through the reference.
    if (u64(entry.start) + entry.count > driveEnd) entry.count = u32(driveEnd - entry.start);

    Ref<PartitionImpl> p(new PartitionImpl(disk, number, entry, entry.count, ptBase, ptLocation, ptIndex, false));
    // An extended partition encloses its logical ones, so an overlap with it is normal and is not
    // tested on either side.
    if (!p->isExtended()) {
        u32 n = disk->partitionCount();
        for (u32 i = 0; i < n; ++i) {
            Ref<Partition> other = disk->getPartition(i);
            if (other && !other->isExtended() && p->overlaps(other)) return nullptr;
        }
    }
    // A misfit only marks the partition; it does not reject it.
    if (!chsFit) p->setChsMismatch();
    p->fillVolumeFacts();
    return p;
}

// An end equal to start is accepted and gives an empty partition. Neither overlap nor the drive's
// end is checked, so the caller must pass a range that is free and on the drive.
Ref<Partition> Partition::createPseudo(const Ref<Disk>& disk, u32 number, u64 start, u64 end, u8 type, bool pseudo) {
    if (!disk || end < start) return nullptr;
    PartitionEntry e;
    e.type = type;
    e.start = u32(start);
    e.count = u32(end - start);
    // The length is passed separately in 64 bits because the entry keeps only the low 32: a whole
    // drive of 0x100000010 sectors has an entry count of 0x10, while blockCount() gives the full
    // number.
    Ref<PartitionImpl> p(new PartitionImpl(disk, number, e, end - start, 0, 0, 0, pseudo));
    // Everything made here is synthetic, but the pseudo flag is the caller's choice: discovery
    // passes false for a superfloppy and true for gaps and whole drives.
    p->setSynthetic();
    p->fillVolumeFacts();
    return p;
}

PartitionImpl::PartitionImpl(const Ref<Disk>& d, u32 number, const PartitionEntry& entry, u64 blockCount, u64 ptBase,
                             u64 ptLocation, u32 ptIndex, bool pseudo)
    : entry_(entry),
      disk(d),
      bcount(blockCount),
      number_(number),
      start(entry.start),
      ptBase_(ptBase),
      ptLocation_(ptLocation),
      ptIndex_(ptIndex),
      pseudo_(pseudo ? 1 : 0) {}

void PartitionImpl::fillVolumeFacts() {
    fsCodeA_ = 3;
    fsCodeB_ = 3;
    freeSectors_ = 0;
    fsFlag_ = 0;
    // The facts come from the application's host; the engine lists none.
    Ref<ModelHost> host = diskmodel::host();
    if (!host) return;
    // Gaps and tableless whole drives hold no volume of their own.
    if (entry_.type == 0x30 || entry_.type == 0x31) return;
    VolumeFacts facts;
    // The host receives the partition itself as a block device, so block 0 is the partition's
    // first sector. The factories already hold a reference at this point, which the temporary one
    // made here relies on.
    if (!host->volumeFacts(Ref<BlockDev>(this), facts)) return;
    fsFlag_ = facts.dirty ? 1 : 0;
    fsName_ = facts.fsName;
    label_ = facts.label;
    fsCodeA_ = facts.fsCodeA;
    fsCodeB_ = facts.fsCodeB;
    freeSectors_ = facts.freeSectors;
}

bool PartitionImpl::overlaps(const Ref<Partition>& other) {
    if (!other) return false;
    PartitionEntry o = other->entry();
    // An empty partition holds no sector and so meets none.
    if (entry_.count == 0 || o.count == 0) return false;
    // Both ends are inclusive, and the zero test above keeps the subtraction from wrapping. Start
    // 63 with count 100 covers 63 to 162, so a neighbour starting at 163 does not overlap, but one
    // at 162 does.
    u64 a = entry_.start, b = a + entry_.count - 1;
    u64 c = o.start, d = c + o.count - 1;
    if (!((a >= c && a <= d) || (c >= a && c <= b))) return false;
    // Drives are matched by name, not by object, so ranges on differently named drives never
    // overlap.
    return stringEquals(diskName(), other->diskName());
}

u32 PartitionImpl::diskBusType() {
    Ref<Disk> d = disk.get();
    return d ? d->busType() : 0;
}

Ref<String> PartitionImpl::diskName() {
    Ref<Disk> d = disk.get();
    return d ? d->getName() : nullptr;
}

u32 PartitionImpl::blockSize() {
    Ref<Disk> d = disk.get();
    return d ? d->blockSize() : 512;
}

// Shortens count in place, so callers must pass on the changed value: with 100 blocks, lba 90 and
// count 20, it becomes 10. The returned reference keeps the drive alive during the transfer.
Ref<Disk> PartitionImpl::transfer(u64 lba, u32& count) {
    if (lba >= bcount) return nullptr;
    if (u64(count) > bcount - lba) count = u32(bcount - lba);
    return disk.get();
}

// The block number is shifted to the drive, so block 0 of a partition starting at 63 is sector 63.
// A result of 0 can mean past the end, no drive, or a transfer that moved nothing.
u32 PartitionImpl::readShared(u64 lba, u32 count, u32 byteOffset) {
    Ref<Disk> d = transfer(lba, count);
    return d ? d->readShared(lba + start, count, byteOffset) : 0;
}

u32 PartitionImpl::read(u64 lba, u32 count, void* buffer) {
    Ref<Disk> d = transfer(lba, count);
    return d ? d->read(lba + start, count, buffer) : 0;
}

u32 PartitionImpl::writeShared(u64 lba, u32 count, u32 byteOffset) {
    Ref<Disk> d = transfer(lba, count);
    return d ? d->writeShared(lba + start, count, byteOffset) : 0;
}

// The cut in transfer() matters most for writes: without it, a write near the end would run into
// the sectors of the next partition.
u32 PartitionImpl::write(u64 lba, u32 count, const void* buffer) {
    Ref<Disk> d = transfer(lba, count);
    return d ? d->write(lba + start, count, buffer) : 0;
}

// The buffer goes to the drive because shared transfers run there, so it is not private to this
// partition.
bool PartitionImpl::attachSharedBuffer(const Ref<PMem>& buffer) {
    Ref<Disk> d = disk.get();
    return d ? d->attachSharedBuffer(buffer) : false;
}

Ref<BlockDev> PartitionImpl::diskDevice() {
    Ref<Disk> d = disk.get();
    return d ? d->getDevice() : nullptr;
}

// Calls the getter on the Disk; the pointer to a virtual method still reaches the drive's
// override.
Ref<String> PartitionImpl::diskText(Ref<String> (BlockDev::*op)()) {
    Ref<Disk> d = disk.get();
    return d ? (d.get()->*op)() : nullptr;
}

// Goes past the Disk to the device beneath it, so no override in the drive can change the answer.
Ref<String> PartitionImpl::deviceText(Ref<String> (BlockDev::*op)()) {
    Ref<BlockDev> d = diskDevice();
    return d ? (d.get()->*op)() : nullptr;
}

u32 PartitionImpl::diskNumber(u32 (BlockDev::*op)()) {
    Ref<Disk> d = disk.get();
    return d ? (d.get()->*op)() : 0;
}

// The drive's own answers, so that its hosted replacements apply.
Ref<String> PartitionImpl::controller() { return diskText(&BlockDev::controller); }
Ref<String> PartitionImpl::firmware() { return diskText(&BlockDev::firmware); }
Ref<String> PartitionImpl::channel() { return deviceText(&BlockDev::channel); }
Ref<String> PartitionImpl::device() { return deviceText(&BlockDev::device); }
Ref<String> PartitionImpl::lun() { return deviceText(&BlockDev::lun); }
Ref<String> PartitionImpl::serial() { return deviceText(&BlockDev::serial); }
Ref<String> PartitionImpl::vendor() { return deviceText(&BlockDev::vendor); }
u32 PartitionImpl::flagMask() { return diskNumber(&BlockDev::flagMask); }
u32 PartitionImpl::getFlags() { return diskNumber(&BlockDev::getFlags); }
u32 PartitionImpl::maxTransfer() { return diskNumber(&BlockDev::maxTransfer); }

// Changes the flags of the whole drive, and so for every partition on it.
u32 PartitionImpl::setFlags(u32 flags) {
    Ref<Disk> d = disk.get();
    return d ? d->setFlags(flags) : 0;
}
