/*
 * Presents one drive as a Disk on top of a BlockDev: most identity and flag queries go straight to
 * that device, and the forwards written here answer null or 0 when there is none. Discovery drops
 * the old partition list, walks the partition tables and, in full mode with a model host
 * installed, then fills the gaps. It hands this drive to the Partition factories, whose overlap
 * check reads the list built so far, so entries must be appended as they are accepted. The w32
 * getters answer from fields kept here, without asking the device.
 */
#pragma once
#include "Disk.h"
#include "Partition.h"
#include <vector>

// The one implementation of Disk.
class DiskImpl final : public Disk {
public:
    DiskImpl(const Ref<BlockDev>& device, const Ref<String>& name);
    // Reads what the drive tells about itself and its partitions.
    void init();

    Ref<Partition> getPartition(u32 index) override;
    u32 partitionCount() override;
    DiskGeometry getGeometry() override { return geometry; }
    Ref<BlockDev> getDevice() override { return dev; }
    void dumpPartitions() override;
    u32 busType() override;
    void detectBusType() override;
    void setBusType(u32 bus) override { bus_ = bus; }
    Ref<String> getName() override { return diskName; }
    // Rebuilds the list from nothing, so a partition fetched before the call is no longer the
    // listed one. With quick set, no pseudo partitions are made, even with a host installed.
    void partitionDiscover(bool quick) override;
    void setDynamic(bool d) override { dynamic = d ? 1 : 0; }
    bool isDynamic() override { return dynamic != 0; }
    bool w32Flush() override { return true; }

    u32 blockSize() override { return bsize; }
    u64 blockCount() override { return bcount; }
    u32 readShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 read(u64 lba, u32 count, void* buffer) override;
    u32 writeShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 write(u64 lba, u32 count, const void* buffer) override;
    bool attachSharedBuffer(const Ref<PMem>& buffer) override;
    Ref<String> controller() override;
    Ref<String> channel() override { return dev ? dev->channel() : nullptr; }
    Ref<String> device() override { return dev ? dev->device() : nullptr; }
    Ref<String> lun() override { return dev ? dev->lun() : nullptr; }
    Ref<String> name() override;
    Ref<String> serial() override { return dev ? dev->serial() : nullptr; }
    Ref<String> vendor() override { return dev ? dev->vendor() : nullptr; }
    Ref<String> firmware() override;
    u32 flagMask() override { return dev ? dev->flagMask() : 0; }
    u32 getFlags() override { return dev ? dev->getFlags() : 0; }
    u32 setFlags(u32 flags) override { return dev ? dev->setFlags(flags) : 0; }
    u32 maxTransfer() override { return dev ? dev->maxTransfer() : 0; }
    u32 mediumPresent() override { return 0; }

    Ref<Partition> findPartitionByStart(u64 sector) override;
    bool w32IsLogical() override;
    u32 w32GetWindowsDriveNr() override { return driveNr; }
    u32 w32GetVolumeDiskCount() override { return u32(diskNrs.size()); }
    // An index past the list gives all ones instead of failing: with two numbers stored, index 2
    // is already out of range.
    u32 w32GetVolumeDiskNr(u32 index) override { return index < diskNrs.size() ? diskNrs[index] : ALL_ONES32; }
    Ref<String> w32GetVolumeLabel() override { return volumeLabel; }
    Ref<String> w32GetFileSystemName() override { return fileSystemName; }
    u32 w32GetSizeMB() override { return sizeMB; }
    u32 w32GetFreeSpaceMB() override { return freeMB; }
    u32 w32GetDriveType() override { return driveType; }
    // The six PCI getters share one accessor, so their indexes fix the order of the parts: slot,
    // bus, device, function, vendor id, device id.
    u32 w32GetPciSlot() override { return pciPart(0); }
    u32 w32GetPciBus() override { return pciPart(1); }
    u32 w32GetPciDevice() override { return pciPart(2); }
    u32 w32GetPciFunction() override { return pciPart(3); }
    u32 w32GetPciVendorId() override { return pciPart(4); }
    u32 w32GetPciDeviceId() override { return pciPart(5); }
    Ref<Disk> w32GetPhysicalDisk() override;
    bool w32IsSameDrive(const Ref<Disk>& other) override;
    bool w32HasDriveLetter() override;
    bool w32HasLetterVolume() override;
    bool w32IsLocked() override;
    bool w32Lock() override;
    bool w32Unlock() override;
    bool w32RequestUpdate() override;
    bool w32RequestDismount() override;

private:
    void readLayout();
    void readIdentify();
    // Phase 1 of discovery: the MBR and the chain of extended tables.
    void readTables(bool quick);
    // The steps of readTables.
    struct TableWalk;
    // buf holds the table sector t, and j selects the chain whose extended start is w.base[j].
    // Entries are taken by ascending start, not by slot. A sector without the signature adds no
    // entries.
    void readTable(TableWalk& w, const u8* buf, u32 t, u32 j, bool quick);
    // The entry comes by value because its start is made absolute here. A data entry counts from
    // its own table: start 63 in the table at sector 1000 becomes 1063. An extended entry counts
    // from the chain's base: start 500 with base 1000 becomes 1500. slot is the position on disk,
    // kept from before the sort.
    void takeEntry(TableWalk& w, PartitionEntry e, u8 slot, u32 t, u32 j, bool quick);
    // Phase 2: pseudo partitions for the gaps.
    void addGapPartitions();
    // Needs the list that partitionDiscover creates; it must not run while partitions is null.
    void append(const Ref<Partition>& p) { partitions->add(p); }
    Ref<Disk> self() { return Ref<Disk>(this); }

    // If this or bsize is 0, discovery stops before it creates a list.
    u64 bcount = 100;
    u32 bsize = 512;
    // Null after a discovery that found no usable device or size, which differs from an empty
    // list. Discovery follows extended entries but does not append them, so it lists data and
    // pseudo partitions only.
    Ref<TList<Ref<Partition>>> partitions;
    Ref<String> diskName;
    Ref<BlockDev> dev;
    DiskGeometry geometry;
    u32 bus_ = BUS_IDE;
    u8 dynamic = 0;
    Ref<PMem> sharedBuffer;
    // Whether this discovery lists pseudo partitions (the application's list).
    bool pseudo = false;

    void readHostedInfo();
    // A hosted volume's file-system name and label, from its first blocks.
    void readVolumeFacts();
    u32 pciPart(u32 i);
    Ref<String> firmwareLine;    // line 1
    Ref<String> kindText;        // line 2
    std::vector<u32> diskNrs;    // line 3
    // All ones until a drive number is known, since 0 is a valid drive number.
    u32 driveNr = ALL_ONES32;    // line 4
    Ref<String> mountPath;       // line 5
    Ref<String> fileSystemName;  // line 7
    Ref<String> volumeLabel;     // line 8
    u32 sizeMB = 0, freeMB = 0, driveType = 0;
    Ref<String> controllerKind;
    Ref<String> pciParts[6];
};
