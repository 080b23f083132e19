// Drives: creation, bus kinds, display names, the pass-through device and the
// partition dump; Medium and the window device.
#include <gtest/gtest.h>
#include "TestDisks.h"
#include "partition/Medium.h"
#include "partition/WindowBlockDev.h"
#include "platform/blockdevsvc/FaultBlockDev.h"

using namespace testdisks;

namespace {
// Swallows the trace that creation writes. The capture ends on return, so a test can open its own
// afterwards.
Ref<Disk> quietDisk(const Ref<BlockDev>& dev, const char* name) {
    DebugCapture quiet;
    return Disk::create(dev, String::create(name));
}
}

TEST(Disk, CreationNeedsADevice) {
    HostedScope notHosted(false);
    DebugCapture quiet;
    EXPECT_FALSE(Disk::create(String::create("NO_SUCH_DEVICE")));
    EXPECT_FALSE(Disk::create(Ref<BlockDev>(), String::create("X")));
    // A device without blocks is refused here, but accepted in the hosted case tested below.
    EXPECT_FALSE(Disk::create(MemBlockDev::create(0), String::create("X")));
    BlockDevRegistry::publish("TESTDISK0", MemBlockDev::create(100));
    Ref<Disk> byName = Disk::create(String::create("TESTDISK0"));
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->getName()->str(), "TESTDISK0");
    // The registry outlives this test, so the name is taken out again.
    BlockDevRegistry::withdraw(String::create("TESTDISK0"));
}

TEST(Disk, HostedAcceptsAnEmptyDevice) {
    HostedScope hosted(true);
    Ref<Disk> d = quietDisk(MemBlockDev::create(0), "W32_VOL_BD2");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->blockCount(), 0u);
    EXPECT_EQ(d->partitionCount(), 0u);
}

TEST(Disk, BusTypeFromTheNameWhenNotHosted) {
    HostedScope notHosted(false);
    struct Case {
        const char* name;
        u32 bus;
    } cases[] = {{"SCSI00", 1}, {"IDE010", 0}, {"USBEHCI0BD10", 2}, {"FW0BD0", 3}, {"AHCI000", 4},
                 {"scsi0", 1},  {"MEM", 0},    {"USBSCSI", 2},      {"FWX", 3}};
    // The start of the name decides, in upper or lower case: USBSCSI is USB despite its ending,
    // and a name with no known start, such as MEM, counts as IDE.
    for (const Case& c : cases) {
        Ref<Disk> d = quietDisk(standardLayout(), c.name);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->busType(), c.bus) << c.name;
        // Only IDE drives read their geometry.
        EXPECT_EQ(d->getGeometry().heads, c.bus == 0 ? 16u : 0u) << c.name;
    }
}

TEST(Disk, DynamicDrivesAndOverriddenBus) {
    HostedScope notHosted(false);
    Ref<Disk> d = quietDisk(standardLayout(), "SCSI0");
    d->setBusType(2);
    EXPECT_EQ(d->busType(), 2u);
    d->setDynamic(true);
    EXPECT_TRUE(d->isDynamic());
    // Being dynamic takes precedence over the bus type set before.
    EXPECT_EQ(d->busType(), 5u);
    EXPECT_TRUE(d->w32Flush());
}

TEST(Disk, PassesTransfersOnButNotEmptyOnes) {
    HostedScope notHosted(false);
    Ref<MemBlockDev> mem = MemBlockDev::create(100);
    mem->setName(String::create("the device"));
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    Ref<Disk> d = quietDisk(dev, "SCSI0");
    ASSERT_TRUE(d);
    u8 buf[1024];
    // Creation itself reads the device, so the counters must start again from zero here.
    dev->resetCounters();
    EXPECT_EQ(d->read(0, 0, buf), 0u);
    EXPECT_EQ(d->write(0, 0, buf), 0u);
    EXPECT_EQ(dev->readCalls() + dev->writeCalls(), 0u);
    // Block 99 is the last of 100, so only one of the two blocks is read.
    EXPECT_EQ(d->read(99, 2, buf), 1u);
    EXPECT_EQ(d->blockCount(), 100u);
    EXPECT_EQ(d->name()->str(), "the device");
    EXPECT_EQ(d->controller()->str(), "MEM");
    EXPECT_EQ(d->mediumPresent(), 0u);
    EXPECT_EQ(d->getDevice().get(), static_cast<BlockDev*>(dev.get()));
}

TEST(Disk, DumpListsEveryPartition) {
    HostedScope notHosted(false);
    Ref<Disk> d = quietDisk(standardLayout(), "SCSI0");
    DebugCapture cap;
    // Nr.2 is the place in the list; the partition's own number is 4. The numbers are hexadecimal,
    // and the end is exclusive: BF7 is 3063, and 3063 + 1937 = 5000 is 1388.
    d->dumpPartitions();
    std::string t = cap.text();
    EXPECT_NE(t.find("Partition Nr.2\nptBase      = BB8\nptLocation  = BB8\nptIndex     = 0\n"
                     "Type        = C\nvon BF7\nbis 1388\n\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("Partition Nr.0\n"), std::string::npos);
}

TEST(Disk, FindPartitionByStartAndGeometryArithmetic) {
    HostedScope notHosted(false);
    Ref<Disk> d = quietDisk(standardLayout(), "SCSI0");
    Ref<Partition> p = d->findPartitionByStart(6063);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->number(), 5u);
    EXPECT_FALSE(d->findPartitionByStart(6064));
    // The whole 64-bit start must be compared; cut to 32 bits, this value would be 6063 and find
    // the partition.
    EXPECT_FALSE(d->findPartitionByStart(u64(6063) + (u64(1) << 32)));
    DiskGeometry g;
    g.heads = 16;
    g.sectorsPerTrack = 63;
    // A cylinder has 16 * 63 = 1008 sectors, so 1062 lies 54 sectors into cylinder 1. Sectors
    // within a track count from 1, which makes it 55.
    EXPECT_EQ(g.cylinderOf(1062), 1u);
    EXPECT_EQ(g.sectorOf(1062), 55u);
    // A block number past 32 bits is held at 0xFFFFFFFF before the division, not wrapped.
    EXPECT_EQ(g.cylinderOf(u64(1) << 40), 0xFFFFFFFFull / 1008);
}

TEST(WindowBlockDev, ClipsToItsParent) {
    Ref<MemBlockDev> mem = MemBlockDev::create(1000);
    // Marks the first byte of each block with the low byte of its number, so that a read shows
    // which parent block it came from.
    for (u32 i = 0; i < 1000; ++i) mem->data()[i * 512] = u8(i);
    EXPECT_EQ(WindowBlockDev::create(mem, 0, ALL_ONES64)->blockCount(), 1000u);
    EXPECT_EQ(WindowBlockDev::create(mem, 1000, 2000)->blockCount(), 0u);
    EXPECT_EQ(WindowBlockDev::create(mem, 10, 9)->blockCount(), 0u);
    EXPECT_FALSE(WindowBlockDev::create(nullptr, 0, 1));
    Ref<WindowBlockDev> w = WindowBlockDev::create(mem, 100, 199);
    ASSERT_EQ(w->blockCount(), 100u);
    u8 buf[8 * 512];
    // Window blocks 98 and 99 are the parent's 198 and 199; the other six of the eight lie outside
    // and are not read.
    EXPECT_EQ(w->read(98, 8, buf), 2u);
    EXPECT_EQ(buf[0], u8(198));
    EXPECT_EQ(buf[512], u8(199));
    EXPECT_EQ(w->read(100, 1, buf), 0u);
    EXPECT_EQ(w->write(99, 4, buf), 1u);
    EXPECT_EQ(w->mediumPresent(), 1u);
    Ref<WindowBlockDev> empty = WindowBlockDev::create(mem, 5000, 6000);
    EXPECT_EQ(empty->read(0, 1, buf), 0u);
}

TEST(Medium, HoldsDeviceOffsetAndName) {
    HostedScope notHosted(false);
    Ref<Disk> d = quietDisk(standardLayout(), "SCSI0");
    // The offset of all ones must come back unchanged, since Medium only holds it.
    Ref<Medium> whole(new Medium(d, ALL_ONES64, String::create("drive")));
    EXPECT_EQ(whole->offset, ALL_ONES64);
    EXPECT_EQ(whole->device.get(), static_cast<BlockDev*>(d.get()));
    // A partition is a block device of its own, so it can stand in a Medium just as a whole drive
    // can.
    Ref<Medium> part(new Medium(d->getPartition(0), 0, String::create("part")));
    EXPECT_EQ(part->device->blockCount(), 937u);
    Medium blank;
    EXPECT_FALSE(blank.device);
    EXPECT_EQ(blank.offset, 0u);
}
