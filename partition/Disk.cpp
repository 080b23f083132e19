/*
 * Turns an open block device into a drive with a bus kind, size, geometry and partition list.
 * create builds the object and init fills it in an order that matters: the hosted facts come first
 * because bus detection reads the controller kind from them, then the bus, because only IDE drives
 * are asked for their geometry, and the partitions last. Afterwards, block transfers go straight
 * to the device and answer 0 without one, while name, controller and firmware come from the hosted
 * facts or the device, depending on how the program runs.
 */
#include "DiskImpl.h"
#include <vector>
#include "ModelEnv.h"
#include "PartitionLog.h"

Ref<Disk> Disk::create(const Ref<String>& name) { return create(BlockDev::create(name), name); }

Ref<Disk> Disk::create(const Ref<BlockDev>& device, const Ref<String>& name) {
    if (!device) return nullptr;
    // Hosted, a drive of 0 blocks is a Windows volume whose size comes from its drive information.
    if (!diskmodel::hosted() && device->blockCount() == 0) return nullptr;
    Ref<DiskImpl> d(new DiskImpl(device, name));
    d->init();
    return d;
}

DiskImpl::DiskImpl(const Ref<BlockDev>& device, const Ref<String>& name) : diskName(name), dev(device) {}

void DiskImpl::init() {
    lockRef();
    if (diskmodel::hostedFacts() && dev) readHostedInfo();
    detectBusType();
    readLayout();
    if (dev) partitionDiscover(false);
    unlockRef();
}

// Hosted, the controller text decides; otherwise the prefix of the drive's name does. Anything
// unknown or absent stays IDE, which also means that readLayout will ask the drive to identify
// itself.
void DiskImpl::detectBusType() {
    bus_ = BUS_IDE;
    if (diskmodel::hostedFacts()) {
        if (!dev) return;
        Ref<String> kind = controller();
        if (!kind) return;
        kind = kind->toUpper();
        if (kind->equalsExact("USB")) bus_ = BUS_USB;
        else if (kind->equalsExact("SCSI")) bus_ = BUS_SCSI;
        else if (kind->equalsExact("1394") || kind->equalsExact("FW")) bus_ = BUS_FIREWIRE;
        return;
    }
    if (!diskName) return;
    // Later matches override earlier ones.
    if (diskName->startsWith("SCSI")) bus_ = BUS_SCSI;
    if (diskName->startsWith("IDE")) bus_ = BUS_IDE;
    if (diskName->startsWith("USB")) bus_ = BUS_USB;
    if (diskName->startsWith("FW")) bus_ = BUS_FIREWIRE;
    if (diskName->startsWith("AHCI")) bus_ = BUS_AHCI;
}

// A dynamic drive changes only this answer. bus_ keeps the detected kind, and readLayout goes by
// that.
u32 DiskImpl::busType() {
    if (dynamic) {
        if (w32IsLogical()) return BUS_DYNAMIC_VOLUME;
        return BUS_DYNAMIC;
    }
    return bus_;
}

void DiskImpl::readLayout() {
    // Placeholder size for a drive without a device: 100 blocks of 512 bytes.
    bcount = 100;
    bsize = 512;
    if (!dev) return;
    bcount = dev->blockCount();
    bsize = dev->blockSize();
    if (bus_ != BUS_IDE) return;
    readIdentify();
    partitionLog()
        ->hex()
        .str("DISK Layout: ")
        .num(geometry.cylinders)
        .str(", ")
        .num(geometry.heads)
        .str(", ")
        .num(geometry.sectorsPerTrack)
        .endl();
}

void DiskImpl::readIdentify() {
    // Fallback geometry, which stays in place when the block size is too large or the IDENTIFY
    // read fails.
    geometry.cylinders = 1;
    geometry.heads = 16;
    geometry.sectorsPerTrack = 63;
    // The IDENTIFY block is 512 bytes whatever the block size says.
    if (bsize > diskmodel::MAX_BLOCK_SIZE) return;
    // Sized by the larger of the two, because a device that reports smaller blocks still delivers
    // the full IDENTIFY data and would write past the end.
    std::vector<u8> id(bsize < diskmodel::MIN_SECTOR_BUFFER ? diskmodel::MIN_SECTOR_BUFFER : bsize, 0);
    if (dev->read(BlockDev::IDENTIFY_LBA, 1, id.data()) != 1) return;
    // IDENTIFY consists of 16-bit words: cylinders are word 1, heads word 3 and sectors per track
    // word 6, hence the byte offsets 2, 6 and 12.
    geometry.cylinders = getLE16(id.data() + 2);
    geometry.heads = getLE16(id.data() + 6);
    geometry.sectorsPerTrack = getLE16(id.data() + 12);
}

Ref<Partition> DiskImpl::getPartition(u32 index) {
    if (!partitions || index >= partitions->size()) return nullptr;
    return partitions->get(index);
}

u32 DiskImpl::partitionCount() { return partitions ? partitions->size() : 0; }

void DiskImpl::dumpPartitions() {
    CharPrinter& out = *partitionLog();
    u32 n = partitionCount();
    for (u32 i = 0; i < n; ++i) {
        out.hex().str("Partition Nr.").num(i).endl();
        Ref<Partition> p = getPartition(i);
        if (!p) {
            out.str("This Partition is not available!!!").endl();
            continue;
        }
        PartitionEntry e = p->entry();
        out.hex();
        out.str("ptBase      = ").num(p->ptBase()).endl();
        out.str("ptLocation  = ").num(p->ptLocation()).endl();
        out.str("ptIndex     = ").num(p->ptIndex()).endl();
        out.str("Type        = ").num(e.type).endl();
        out.str("von ").num(e.start).endl();
        // This is the first block after the partition, not its last: start 63 with 1000 blocks
        // prints 1063, in hex. The sum is cut to 32 bits.
        out.str("bis ").num(u32(e.start + e.count)).endl();
        out.endl();
    }
}

u32 DiskImpl::readShared(u64 lba, u32 count, u32 byteOffset) {
    if (count == 0 || !dev) return 0;
    return dev->readShared(lba, count, byteOffset);
}

u32 DiskImpl::read(u64 lba, u32 count, void* buffer) {
    if (count == 0 || !dev) return 0;
    return dev->read(lba, count, buffer);
}

u32 DiskImpl::writeShared(u64 lba, u32 count, u32 byteOffset) {
    if (count == 0 || !dev) return 0;
    return dev->writeShared(lba, count, byteOffset);
}

u32 DiskImpl::write(u64 lba, u32 count, const void* buffer) {
    if (count == 0 || !dev) return 0;
    return dev->write(lba, count, buffer);
}

bool DiskImpl::attachSharedBuffer(const Ref<PMem>& buffer) {
    // The buffer is kept even without a device, although the answer is then false.
    sharedBuffer = buffer;
    return dev ? dev->attachSharedBuffer(buffer) : false;
}

Ref<String> DiskImpl::controller() {
    if (diskmodel::hostedFacts()) return controllerKind;
    return dev ? dev->controller() : nullptr;
}

Ref<String> DiskImpl::firmware() {
    if (diskmodel::hostedFacts()) return firmwareLine;
    return dev ? dev->firmware() : nullptr;
}

Ref<String> DiskImpl::name() {
    if (diskmodel::hostedFacts() && w32IsLogical()) {
        Ref<String> label = volumeLabel;
        // Builds names such as "DATA (C:)", where drive number 2 gives the letter C. An empty,
        // absent or "N/A" label is replaced by a translated text in brackets, and " - DYN" is
        // added when the volume's physical drive is dynamic.
        if (!label || label->isEmpty() || label->equals("N/A"))
            label = String::create("[")->concat(diskmodel::text(344))->concat("]");
        char letter[2] = {char(u8('A' + driveNr)), 0};
        Ref<String> n = label->concat(" (")->concat(letter)->concat(":)");
        Ref<Disk> phys = w32GetPhysicalDisk();
        if (phys && phys->isDynamic()) n = n->concat(" - DYN");
        return n;
    }
    return dev ? dev->name() : nullptr;
}

Ref<Partition> DiskImpl::findPartitionByStart(u64 sector) {
    u32 n = partitionCount();
    for (u32 i = 0; i < n; ++i) {
        Ref<Partition> p = getPartition(i);
        // The start is widened to 64 bits rather than the sector cut to 32, so a sector beyond the
        // 32-bit range can't match by accident. With equal starts, the first in the list wins.
        if (p && u64(p->entry().start) == sector) return p;
    }
    return nullptr;
}
