// The drive list from the hosted setting: physical drives, volumes with
// letters, directory volumes, the scan protocol and volume locks.
#include <gtest/gtest.h>
#include <cstdlib>
#include "duplora/core/DplHW.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "platform/windiskadmin/W32BlockDevAdmin2.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TableSectors.h"

using namespace testsupport;

namespace {
using testsupport::putTableEntry;

// 32 MiB: a primary at 2048, an extended at 22528 holding one logical at 24576.
std::string makeDisk(const TempDir& dir, const char* name) {
    std::string path = dir.file(name);
    makeSparseFile(path, 32 << 20);
    u8 mbr[512] = {}, ebr[512] = {};
    putTableEntry(mbr, 0, 0x0C, 2048, 20480);
    putTableEntry(mbr, 1, 0x05, 22528, 40960);
    putTableEntry(ebr, 0, 0x06, 2048, 10240);
    writeAt(path, 0, mbr, 512);
    writeAt(path, 22528ull * 512, ebr, 512);
    return path;
}

void scan() {
    DplHW::startHwThread();
    DplHW::requestRescan();
    EXPECT_FALSE(DplHW::isScanDone());
    // A reader that comes during the scan waits for it.
    EXPECT_EQ(DplHW::driveCount(), 5u);
    EXPECT_TRUE(DplHW::isScanDone());
}
}

TEST(Drives, PhysicalDrivesThenVolumesInLetterOrder) {
    TempDir dir;
    std::string a = makeDisk(dir, "a.img"), b = dir.file("b.img");
    ASSERT_TRUE(makeSparseFile(b, 4 << 20));
    setenv("DUPLORA_DRIVES", (a + ",X=" + dir.path() + "," + b).c_str(), 1);
    setenv("VELNAR_ROOT", dir.path().c_str(), 1);
    scan();
    EXPECT_EQ(DplHW::getW32physDiskCount(), 2u);
    EXPECT_EQ(DplHW::getW32logDiskCount(), 3u);
    Ref<Disk> c = DplHW::w32logDiskAt(0), d = DplHW::w32logDiskAt(1), x = DplHW::w32logDiskAt(2);
    ASSERT_TRUE(c && d && x);
    EXPECT_FALSE(DplHW::w32logDiskAt(3));
    EXPECT_TRUE(c->w32IsLogical());
    EXPECT_EQ(c->w32GetWindowsDriveNr(), 2u);
    EXPECT_EQ(d->w32GetWindowsDriveNr(), 3u);
    EXPECT_EQ(x->w32GetWindowsDriveNr(), 23u);
    EXPECT_EQ(c->blockCount(), 20480u);
    EXPECT_EQ(d->blockCount(), 10240u);
    EXPECT_EQ(d->w32GetVolumeDiskCount(), 1u);
    EXPECT_EQ(d->w32GetVolumeDiskNr(0), 0u);
    EXPECT_EQ(d->w32GetPhysicalDisk().get(), DplHW::driveAt(0).get());
    EXPECT_EQ(DplHW::findLetterW32(3), 3u);
    EXPECT_EQ(DplHW::findLetterW32(0), DplHW::NONE);
    EXPECT_EQ(DplHW::findPhysDriveW32(1), 1u);
    EXPECT_EQ(DplHW::findPhysDriveW32(2), DplHW::NONE);
    EXPECT_FALSE(DplHW::physDriveByWindowsNr(2));  // never a volume
    std::vector<PartitionExtent> at = W32BlockDevAdmin2::create(1)->location(d->getName());
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].start, 24576u);
    EXPECT_EQ(at[0].length, 10240u);
    EXPECT_TRUE(W32BlockDevAdmin2::create(1)->location(x->getName()).empty());

    // A second scan builds new objects; a drive held from the first stays usable.
    DplHW::requestRescan();
    EXPECT_EQ(DplHW::driveCount(), 5u);
    EXPECT_NE(DplHW::driveAt(3).get(), d.get());
    EXPECT_EQ(DplHW::indexOfDrive(d), DplHW::NONE);
    EXPECT_EQ(d->blockCount(), 10240u);

    DplHW::stopHostAdmin();
    DplHW::reset();
    EXPECT_EQ(DplHW::driveCount(), 0u);
    unsetenv("DUPLORA_DRIVES");
}

TEST(Drives, AVolumeLockKeepsOtherOpenersOutUntilReleased) {
    TempDir dir;
    std::string a = makeDisk(dir, "a.img");
    setenv("DUPLORA_DRIVES", a.c_str(), 1);
    ASSERT_TRUE(W32BlockDevAdmin2::create(1)->start());
    Ref<Disk> first = Disk::create(String::create("W32_VOL_BD3"));
    Ref<Disk> second = Disk::create(String::create("W32_VOL_BD3"));
    Ref<Disk> other = Disk::create(String::create("W32_VOL_BD2"));
    ASSERT_TRUE(first && second && other);
    EXPECT_TRUE(first->w32Lock());
    EXPECT_TRUE(first->w32IsLocked());
    second->w32Lock();
    EXPECT_FALSE(second->w32IsLocked());
    // Another volume of the same drive locks on its own.
    other->w32Lock();
    EXPECT_TRUE(other->w32IsLocked());
    // Requests leave the lock as it is.
    first->w32RequestUpdate();
    first->w32RequestDismount();
    EXPECT_TRUE(first->w32IsLocked());
    first->w32Unlock();
    EXPECT_FALSE(first->w32IsLocked());
    second->w32Lock();
    EXPECT_TRUE(second->w32IsLocked());
    W32BlockDevAdmin2::create(1)->stop();
    unsetenv("DUPLORA_DRIVES");
}
