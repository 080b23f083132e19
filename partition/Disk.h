#pragma once
#include "DiskGeometry.h"
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/system/TList.h"

class Partition;

// A drive as the program sees it: a block device over a whole platform device
// with its size, bus kind, geometry, display name and partition list.
class Disk : public virtual Object, public virtual BlockDev {
public:
    static constexpr u32 BUS_IDE = 0;
    static constexpr u32 BUS_SCSI = 1;
    static constexpr u32 BUS_USB = 2;
    static constexpr u32 BUS_FIREWIRE = 3;
    static constexpr u32 BUS_AHCI = 4;
    static constexpr u32 BUS_DYNAMIC = 5;         // what busType answers for a dynamic drive
    static constexpr u32 BUS_DYNAMIC_VOLUME = 6;  // ... and for a dynamic hosted volume

    // Opens the device of that name; null when it does not open.
    static Ref<Disk> create(const Ref<String>& name);
    // Over a device that is already open; null when it is null.
    static Ref<Disk> create(const Ref<BlockDev>& device, const Ref<String>& name);

    // Null when index is not below partitionCount.
    virtual Ref<Partition> getPartition(u32 index) = 0;
    virtual u32 partitionCount() = 0;
    virtual DiskGeometry getGeometry() = 0;
    virtual Ref<BlockDev> getDevice() = 0;
    // Writes every partition to standard output.
    virtual void dumpPartitions() = 0;
    virtual u32 busType() = 0;
    virtual void detectBusType() = 0;
    virtual void setBusType(u32 bus) = 0;
    virtual Ref<String> getName() = 0;
    // Rebuilds the partition list; quick reads the tables only.
    virtual void partitionDiscover(bool quick) = 0;
    virtual void setDynamic(bool dynamic) = 0;
    virtual bool isDynamic() = 0;
    virtual bool w32Flush() = 0;

    // The first partition whose table entry starts at that sector; null when none.
    virtual Ref<Partition> findPartitionByStart(u64 sector) = 0;

    // Hosted drive information, read once at construction when the application
    // has installed its model host (ModelHost.h); without one these answer as
    // for a drive that tells nothing.
    virtual bool w32IsLogical() = 0;
    virtual u32 w32GetWindowsDriveNr() = 0;
    virtual u32 w32GetVolumeDiskCount() = 0;
    virtual u32 w32GetVolumeDiskNr(u32 index) = 0;
    virtual Ref<String> w32GetVolumeLabel() = 0;
    virtual Ref<String> w32GetFileSystemName() = 0;
    virtual u32 w32GetSizeMB() = 0;
    virtual u32 w32GetFreeSpaceMB() = 0;
    virtual u32 w32GetDriveType() = 0;
    virtual u32 w32GetPciSlot() = 0;
    virtual u32 w32GetPciBus() = 0;
    virtual u32 w32GetPciDevice() = 0;
    virtual u32 w32GetPciFunction() = 0;
    virtual u32 w32GetPciVendorId() = 0;
    virtual u32 w32GetPciDeviceId() = 0;
    virtual Ref<Disk> w32GetPhysicalDisk() = 0;
    virtual bool w32IsSameDrive(const Ref<Disk>& other) = 0;
    virtual bool w32HasDriveLetter() = 0;
    virtual bool w32HasLetterVolume() = 0;
    virtual bool w32IsLocked() = 0;
    virtual bool w32Lock() = 0;
    virtual bool w32Unlock() = 0;
    virtual bool w32RequestUpdate() = 0;
    virtual bool w32RequestDismount() = 0;
};

// The translated name of a Windows drive type (2 removable, 3 fixed, 4 remote,
// 5 CD-ROM, others unknown); variant selects the second set of names. Empty
// without a model host.
Ref<String> w32DriveTypeText(u32 driveType, bool variant);
