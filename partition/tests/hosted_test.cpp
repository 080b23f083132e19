// Hosted drive information, under the application's host.
#include <gtest/gtest.h>
#include "TestDisks.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "duplora/core/DplHW.h"
#include "platform/windiskadmin/W32BlockDevAdmin2.h"
#include "tests/support/TestSupport.h"
#include <cstdlib>

using namespace testdisks;

namespace {
// The hosted drive information is taken from these two texts: the firmware text is split by lines,
// the controller text by slashes.
Ref<SparseBlockDev> device(const char* firmware, const char* controller, u64 blocks = 4000) {
    Ref<SparseBlockDev> d = SparseBlockDev::create(blocks);
    d->setTexts(firmware, controller);
    return d;
}

// The capture lasts until the return, so what creating the disk prints does not mix with the
// test's own output.
Ref<Disk> hostedDisk(const Ref<BlockDev>& dev, const char* name = "W32_PHYS_BD0") {
    DebugCapture quiet;
    return Disk::create(dev, String::create(name));
}

// The drive information of a physical disk or a volume.
std::string physical(u32 nr) { return "Disk model\nphysical\n\n" + std::to_string(nr) + "\n\n\nN/A\nN/A\n512\n0\n3"; }
// The lines in order are model, kind, numbers of the disks the volume lies on, drive number, mount
// point, an empty line, file system, label, size in MB, free MB and drive type. The drive number
// counts from A: as 0, so 2 is C:, and disks is separated by spaces, as in "0 1".
std::string volume(u32 letter, const char* disks, const char* label, const char* mount) {
    return std::string("Volume\nlogical\n") + disks + "\n" + std::to_string(letter) + "\n" + mount + "\n\nNTFS\n" +
           label + "\n100\n40\n3";
}

// Installs a drive list for the lookups between disks and volumes and clears it on destruction,
// also when an ASSERT leaves the test early, so that no list carries over into the next test.
class DrivesScope {
public:
    // The counts are passed on as given and not derived from the list, so the caller must keep
    // them in step with it. The tests here put physical disks before volumes.
    DrivesScope(std::vector<Ref<Disk>> drives, u32 phys, u32 log) {
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        for (const Ref<Disk>& d : drives) list->add(d);
        DplHW::setDrives(list, phys, log);
    }
    ~DrivesScope() { DplHW::setDrives(nullptr, 0, 0); }
};
}

// The controller text is kind, slot, bus, device, function, vendor id and device id, with the
// numbers in hex: "1F" must come out as 0x1F. Hosted, controller() gives the kind alone.
TEST(HostedInfo, LinesOfAPhysicalDisk) {
    HostedScope hosted(true);
    Ref<Disk> d = hostedDisk(device(physical(1).c_str(), "AHCI/0/0/1F/2/8086/2922"));
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->w32IsLogical());
    EXPECT_EQ(d->w32GetWindowsDriveNr(), 1u);
    EXPECT_EQ(d->w32GetVolumeDiskCount(), 0u);
    EXPECT_EQ(d->w32GetSizeMB(), 512u);
    EXPECT_EQ(d->w32GetDriveType(), 3u);
    EXPECT_EQ(d->firmware()->str(), "Disk model");
    EXPECT_EQ(d->controller()->str(), "AHCI");
    EXPECT_EQ(d->w32GetPciDevice(), 0x1Fu);
    EXPECT_EQ(d->w32GetPciFunction(), 2u);
    EXPECT_EQ(d->w32GetPciVendorId(), 0x8086u);
    EXPECT_EQ(d->w32GetPciDeviceId(), 0x2922u);
    EXPECT_EQ(d->w32GetFileSystemName()->str(), "N/A");
    // The name is the one the device reports, not the W32_PHYS_BD0 it was opened under.
    EXPECT_EQ(d->name()->str(), "SPARSE");
}

TEST(HostedInfo, ShortAndOddTexts) {
    HostedScope hosted(true);
    // Only the model and the kind are there. Every later line counts as missing: texts read as
    // empty, sizes as 0 and the drive number as ALL_ONES32, since 0 would be a valid number.
    Ref<Disk> two = hostedDisk(device("x\nlogical", ""), "W32_VOL_BD0");
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->w32IsLogical());
    EXPECT_EQ(two->w32GetVolumeDiskCount(), 0u);
    EXPECT_EQ(two->w32GetWindowsDriveNr(), ALL_ONES32);
    EXPECT_EQ(two->w32GetVolumeLabel()->str(), "");
    EXPECT_EQ(two->w32GetFileSystemName()->str(), "");
    EXPECT_EQ(two->w32GetSizeMB(), 0u);
    EXPECT_EQ(two->w32GetFreeSpaceMB(), 0u);
    EXPECT_FALSE(two->w32GetPhysicalDisk());

    // The disk list "0 2" gives two entries. Index 2 lies past its end and answers ALL_ONES32, and
    // the lower-case mount point still counts as a drive letter.
    Ref<Disk> lists = hostedDisk(device(volume(2, "0 2", "DATA", "c:\\").c_str(), "SCSI"), "W32_VOL_BD2");
    EXPECT_EQ(lists->w32GetVolumeDiskCount(), 2u);
    EXPECT_EQ(lists->w32GetVolumeDiskNr(0), 0u);
    EXPECT_EQ(lists->w32GetVolumeDiskNr(1), 2u);
    EXPECT_EQ(lists->w32GetVolumeDiskNr(2), ALL_ONES32);
    EXPECT_TRUE(lists->w32HasDriveLetter());
    EXPECT_EQ(lists->w32GetFreeSpaceMB(), 40u);

    // Words stand where numbers belong. "x" and "seven" read as ALL_ONES32, because disk and drive
    // numbers need a value for none, while the size "big" reads as 0.
    Ref<Disk> junk = hostedDisk(device("m\nlogical\n1 x\nseven\n\n\n\n\nbig\n", "USB/1"), "W32_VOL_BD3");
    EXPECT_EQ(junk->w32GetVolumeDiskNr(1), ALL_ONES32);
    EXPECT_EQ(junk->w32GetWindowsDriveNr(), ALL_ONES32);
    EXPECT_EQ(junk->w32GetSizeMB(), 0u);
    EXPECT_FALSE(junk->w32HasDriveLetter());
    EXPECT_EQ(junk->busType(), 2u);
    // The controller text ends after the slot, so bus and device id read as 0.
    EXPECT_EQ(junk->w32GetPciSlot(), 1u);
    EXPECT_EQ(junk->w32GetPciBus(), 0u);
    EXPECT_EQ(junk->w32GetPciDeviceId(), 0u);
}

TEST(HostedInfo, BusTypeFromTheControllerKind) {
    HostedScope hosted(true);
    // The kind compares without regard to case, and "1394" and "FW" both give 3. A kind that is
    // neither USB, SCSI nor one of these, such as AHCI, FILE or an empty text, gives 0.
    struct Case {
        const char* controller;
        u32 bus;
    } cases[] = {{"USB/1", 2},
                 {"usb", 2},
                 {"SCSI/0/0/3/0/1AF4/1004", 1},
                 {"1394/0", 3},
                 {"FW", 3},
                 {"AHCI/0/0/1F/2/8086/2922", 0},
                 {"FILE/0/0/0/0/0/0", 0},
                 {"", 0}};
    for (const Case& c : cases) {
        // The name would say otherwise: hosted, only the controller decides.
        Ref<Disk> d = hostedDisk(device(physical(0).c_str(), c.controller), "AHCI000");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->busType(), c.bus) << c.controller;
    }
}

TEST(HostedInfo, DisplayNamesOfVolumes) {
    HostedScope hosted(true);
    Ref<Disk> phys = hostedDisk(device(physical(0).c_str(), "SCSI"));
    // The volumes below name disk 0, and their display name depends on it, so it must be in the
    // drive list.
    DrivesScope drives({phys}, 1, 0);
    // An empty label and "N/A" in either case show as [no label]. The letter comes from the drive
    // number, not from the mount point: 25 gives Z: although the mount point says C:.
    struct Case {
        const char* label;
        u32 letter;
        const char* want;
    } cases[] = {{"DATA", 2, "DATA (C:)"},
                 {"N/A", 2, "[no label] (C:)"},
                 {"", 3, "[no label] (D:)"},
                 {"n/a", 25, "[no label] (Z:)"}};
    for (const Case& c : cases) {
        Ref<Disk> v = hostedDisk(device(volume(c.letter, "0", c.label, "C:\\").c_str(), "SCSI"), "W32_VOL_BD2");
        EXPECT_EQ(v->name()->str(), c.want) << c.label;
    }
    // The mark is set on the disk only, yet a volume made on it afterwards shows " - DYN".
    phys->setDynamic(true);
    Ref<Disk> v = hostedDisk(device(volume(2, "0", "DATA", "C:\\").c_str(), "SCSI"), "W32_VOL_BD2");
    EXPECT_EQ(v->name()->str(), "DATA (C:) - DYN");
    v->setDynamic(true);
    // Dynamic overrides the controller kind, which would give 1 for SCSI: a volume answers 6, a
    // physical disk 5.
    EXPECT_EQ(v->busType(), 6u);
    EXPECT_EQ(phys->busType(), 5u);
}

TEST(HostedInfo, VolumesAndTheirDisks) {
    HostedScope hosted(true);
    Ref<Disk> d0 = hostedDisk(device(physical(0).c_str(), "SCSI"));
    Ref<Disk> d1 = hostedDisk(device(physical(1).c_str(), "SCSI"), "W32_PHYS_BD1");
    Ref<Disk> c = hostedDisk(device(volume(2, "1", "SYS", "C:\\").c_str(), "SCSI"), "W32_VOL_BD2");
    Ref<Disk> e = hostedDisk(device(volume(4, "0 1", "SPAN", "").c_str(), "SCSI"), "W32_VOL_BD4");
    // C: lies on disk 1 alone and E: spans disks 0 and 1, so disk 1 is shared by both volumes.
    DrivesScope drives({d0, d1, c, e}, 2, 2);
    EXPECT_EQ(DplHW::physDriveByWindowsNr(1).get(), d1.get());
    EXPECT_FALSE(DplHW::physDriveByWindowsNr(2));  // the volume C: has number 2 but is no disk
    EXPECT_EQ(c->w32GetPhysicalDisk().get(), d1.get());
    // The comparison holds in both directions between a volume and a disk it lies on.
    EXPECT_TRUE(c->w32IsSameDrive(d1));
    EXPECT_TRUE(d1->w32IsSameDrive(c));
    EXPECT_FALSE(c->w32IsSameDrive(d0));
    EXPECT_TRUE(e->w32IsSameDrive(d0));
    // Two volumes are not the same drive even when they share a disk, here disk 1.
    EXPECT_FALSE(c->w32IsSameDrive(e));
    EXPECT_TRUE(d1->w32HasLetterVolume());
    EXPECT_FALSE(d0->w32HasLetterVolume());  // its only volume, E:, has no mount letter
    // The question is for physical disks: a volume answers no even though it has a letter itself.
    EXPECT_FALSE(c->w32HasLetterVolume());
}

TEST(HostedInfo, LockingGoesToTheDevice) {
    HostedScope hosted(true);
    Ref<SparseBlockDev> dev = device(physical(0).c_str(), "SCSI");
    Ref<Disk> d = hostedDisk(dev);
    EXPECT_FALSE(d->w32IsLocked());
    EXPECT_TRUE(d->w32Lock());
    EXPECT_TRUE(d->w32IsLocked());
    // Locking a drive that is already locked succeeds without another setFlags call to the device.
    u32 calls = dev->setFlagsCalls;
    EXPECT_TRUE(d->w32Lock());
    EXPECT_EQ(dev->setFlagsCalls, calls);
    EXPECT_TRUE(d->w32Unlock());
    EXPECT_FALSE(d->w32IsLocked());
    EXPECT_TRUE(d->w32RequestUpdate());
    // The flags are compared as a whole: the lock bit must be gone here, and below the dismount
    // request must replace the re-read bit, not join it.
    EXPECT_EQ(dev->flags, BlockDev::FLAG_REREAD);
    EXPECT_TRUE(d->w32RequestDismount());
    EXPECT_EQ(dev->flags, BlockDev::FLAG_DISMOUNT);
}

// The same texts are left unparsed when not hosted. The bus type then follows the name, SCSI0
// giving 1 where the controller text would give 2, and controller() returns its text uncut.
TEST(HostedInfo, NotHostedReadsNothing) {
    HostedScope notHosted(false);
    Ref<Disk> d = hostedDisk(device(volume(2, "0", "DATA", "C:\\").c_str(), "USB/1"), "SCSI0");
    EXPECT_FALSE(d->w32IsLogical());
    EXPECT_EQ(d->w32GetWindowsDriveNr(), ALL_ONES32);
    EXPECT_EQ(d->busType(), 1u);
    EXPECT_EQ(d->controller()->str(), "USB/1");
    EXPECT_FALSE(d->w32HasDriveLetter());
}

TEST(HostedInfo, DrivesOfTheSettingOpenAsDisks) {
    HostedScope hosted(true);
    testsupport::TempDir dir;
    std::string img = dir.file("disk.img");
    ASSERT_TRUE(testsupport::makeSparseFile(img, 4 << 20));
    writeTable(Ref<BlockDev>(FileBlockDev::create(img, true)), 0, {entry(0x0C, 2048, 4096)});
    // A drive's number is its place in the comma-separated list. The missing first file keeps its
    // place, so the image is W32_PHYS_BD1 and W32_PHYS_BD0 does not open.
    setenv("DUPLORA_DRIVES", (dir.file("none.img") + "," + img).c_str(), 1);
    ASSERT_TRUE(W32BlockDevAdmin2::create(1)->start());
    {
        DebugCapture quiet;
        EXPECT_FALSE(Disk::create(String::create("W32_PHYS_BD0")));
        Ref<Disk> d = Disk::create(String::create("W32_PHYS_BD1"));
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->w32IsLogical());
        EXPECT_EQ(d->w32GetWindowsDriveNr(), 1u);
        // The file is 4 << 20 bytes, which is 4 MB.
        EXPECT_EQ(d->w32GetSizeMB(), 4u);
        EXPECT_EQ(d->w32GetDriveType(), 3u);
        EXPECT_EQ(d->controller()->str(), "FILE");
        EXPECT_EQ(d->firmware()->str(), "Image disk.img");
        // The name is the full path, while the firmware text carries just the file name.
        EXPECT_EQ(d->name()->str(), img);
        ASSERT_GE(d->partitionCount(), 1u);
        EXPECT_EQ(d->getPartition(0)->entry().start, 2048u);
    }
    // The block above has ended, so the test's reference to the disk is gone before the service
    // stops.
    W32BlockDevAdmin2::create(1)->stop();
    unsetenv("DUPLORA_DRIVES");
}

TEST(HostedInfo, DriveTypeTexts) {
    // Types without a text of their own, here 0 and 9, fall back to unknown. The flag chooses
    // between the two wordings.
    struct Case {
        u32 type;
        const char* plain;
        const char* variant;
    } cases[] = {{2, "Removable", "removable drive"}, {3, "Fixed", "local disk"},      {4, "Network", "network drive"},
                 {5, "CD-ROM", "CD-ROM drive"},       {0, "Unknown", "unknown drive"}, {9, "Unknown", "unknown drive"}};
    for (const Case& c : cases) {
        EXPECT_EQ(w32DriveTypeText(c.type, false)->str(), c.plain);
        EXPECT_EQ(w32DriveTypeText(c.type, true)->str(), c.variant);
    }
}
