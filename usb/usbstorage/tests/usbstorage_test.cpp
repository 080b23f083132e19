/*
 * Runs the bulk-only service end to end against a simulated device. A test shapes a StorageModel,
 * plugs it into the fixture's hub, which enumerates it and brings up the service, and then opens
 * the unit by its published name as a client would. Results are checked against the model's disk,
 * its log of command opcodes or the captured service output. A state that the set-up should meet
 * goes into the model before plug, a fault meant for a transfer after open. Tests that use several
 * models detach port 0 between them, since each model takes the same port and the same name.
 */
#include <cstring>
#include <vector>
#include "StorageFixture.h"
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"
#include "platform/system/Mem.h"

using namespace usbtest;

namespace {

std::vector<u8> pattern(size_t bytes, u8 seed) {
    std::vector<u8> b(bytes);
    // 31 * 512 is a multiple of 256, so without the i / 512 term every 512-byte block would hold
    // the same bytes and a read from the wrong block would pass. With it, block n starts with seed
    // + n; the pattern repeats only after 256 blocks.
    for (size_t i = 0; i < bytes; ++i) b[i] = u8(i * 31 + seed + i / 512);
    return b;
}

// The unit's size as the model has it, and all its blocks read back equal.
void expectWholeMedium(const Ref<BlockDev>& d, u32 blockSize, u32 blocks, const std::vector<u8>& disk) {
    EXPECT_EQ(d->blockSize(), blockSize);
    EXPECT_EQ(d->blockCount(), blocks);
    std::vector<u8> got(size_t(blocks) * blockSize);
    EXPECT_EQ(d->read(0, blocks, got.data()), blocks);
    EXPECT_TRUE(got == disk);
}

TEST_F(StorageTest, AStickIsABlockDeviceByItsName) {
    Ref<StorageModel> m = StorageModel::create(2048);
    m->disk = pattern(m->disk.size(), 1);
    ASSERT_EQ(plug(m), 0);
    Ref<BlockDev> d = open("USBEHCI0BD10");
    ASSERT_TRUE(d);
    expectWholeMedium(d, 512, 2048, m->disk);
    std::vector<u8> got(2048 * 512);
    std::vector<u8> w = pattern(300 * 512, 9);
    EXPECT_EQ(d->write(1000, 300, w.data()), 300u);
    EXPECT_EQ(memcmp(&m->disk[1000 * 512], w.data(), w.size()), 0);
    // Blocks 2040 to 2047 are the last eight, so a request for 20 is cut to what exists instead of
    // failing as a whole.
    EXPECT_EQ(d->read(2040, 20, got.data()), 8u) << "the end of the medium";
    Ref<PMem> shared = PMem::create(1 << 20);
    ASSERT_TRUE(d->attachSharedBuffer(shared));
    EXPECT_EQ(d->readShared(1000, 300, 4096), 300u);
    EXPECT_EQ(memcmp(shared->data() + 4096, w.data(), w.size()), 0);
    u8 geometry[512];
    EXPECT_EQ(d->read(BlockDev::IDENTIFY_LBA, 1, geometry), 1u);
    EXPECT_EQ(getLE16(geometry + 2), 2u);
    // Device information from INQUIRY and the descriptors.
    EXPECT_EQ(d->controller()->str(), "USB 2.0 (EHCI)");
    EXPECT_EQ(d->device()->str(), "1");
    EXPECT_EQ(d->lun()->str(), "0");
    EXPECT_EQ(d->name()->str(), "DUPLORA TESTSTICK");
    EXPECT_EQ(d->serial()->str(), "0123456789AB");
    EXPECT_EQ(d->firmware()->str(), "1.00\n5A01\n1D6B");
    EXPECT_EQ(d->maxTransfer(), 0x10000u);
    EXPECT_EQ(d->mediumPresent(), 1u);
    hub->detach(0);
    EXPECT_FALSE(open("USBEHCI0BD10")) << "an unplugged stick's name is gone";
    // The client object outlives the unplug: a handle still held must answer with an empty medium,
    // not with the size it saw before.
    EXPECT_EQ(d->blockCount(), 0u);
}

TEST_F(StorageTest, EveryLogicalUnitHasItsOwnName) {
    Ref<StorageModel> m = StorageModel::create(64);
    m->disk = pattern(m->disk.size(), 3);
    u8 second = m->addUnit(128);
    m->diskOf(second) = pattern(128 * 512, 4);
    ASSERT_EQ(plug(m), 0);
    Ref<BlockDev> a = open("USBEHCI0BD10"), b = open("USBEHCI0BD11");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->blockCount(), 64u);
    EXPECT_EQ(b->blockCount(), 128u);
    EXPECT_EQ(b->lun()->str(), "1");
    std::vector<u8> buf(128 * 512);
    // The two units share the pipes: transfers of both at once stay apart.
    Ref<Thd> t = Thd::create([b] {
        // The thread reads into a buffer of its own and holds its own reference to the unit, so
        // only the device's pipes are contended. Its read results are not checked here; unit 1 is
        // read and compared after the join.
        std::vector<u8> x(128 * 512);
        for (int i = 0; i < 20; ++i) b->read(0, 128, x.data());
    });
    for (int i = 0; i < 20; ++i) ASSERT_EQ(a->read(0, 64, buf.data()), 64u);
    EXPECT_EQ(memcmp(buf.data(), m->disk.data(), 64 * 512), 0);
    t->join();
    EXPECT_EQ(b->read(0, 128, buf.data()), 128u);
    EXPECT_TRUE(buf == m->diskOf(second));
    EXPECT_FALSE(open("USBEHCI0BD12"));
}

TEST_F(StorageTest, MaxLunAnswers) {
    struct Case {
        s32 maxLun;
        const char* present;
        const char* absent;
    } cases[] = {{-1, "USBEHCI0BD10", "USBEHCI0BD11"}, {16, "USBEHCI0BD10", "USBEHCI0BD11"}};
    // The two answers reach one unit by different ways: -1 makes the model stall the request,
    // which also brings a reset, and 16 is above the limit of 15 and is taken as 0.
    for (const Case& c : cases) {
        Ref<StorageModel> m = StorageModel::create(64);
        m->maxLun = c.maxLun;
        // The capture has to exist before plug, because createService prints its messages during
        // enumeration.
        StdIOCapture out;
        ASSERT_EQ(plug(m), 0);
        EXPECT_TRUE(open(c.present)) << c.maxLun;
        EXPECT_FALSE(open(c.absent)) << c.maxLun;
        if (c.maxLun < 0) {
            EXPECT_NE(out.text().find("GetMaxLun not implemented, STALLED"), std::string::npos);
            EXPECT_GE(m->resets, 1u);
        }
        hub->detach(0);
    }
}

TEST_F(StorageTest, FourKilobyteSectorsAndTheFourKMode) {
    Ref<StorageModel> m = StorageModel::create(0);
    m->unit(0).blockSize = 4096;
    m->unit(0).blocks = 256;
    m->disk = pattern(256 * 4096, 5);
    ASSERT_EQ(plug(m), 0);
    Ref<BlockDev> d = open("USBEHCI0BD10");
    ASSERT_TRUE(d);
    expectWholeMedium(d, 4096, 256, m->disk);
    hub->detach(0);
    std::vector<u8> got(256 * 4096);

    // "4K" over 512-byte blocks: logical block 2 is device blocks 16 to 23.
    useRows("[CLASS]\n08:50:06=usbstorage 4K\n");
    Ref<StorageModel> s = StorageModel::create(1024);
    // 1000001 is not a multiple of 8: 1000001 / 8 = 125000 with one block left over, and the
    // expected count of 125001 shows that the partial last block is counted. The disk behind it
    // has only 1024 blocks, which is enough for the one read below.
    s->unit(0).blocks = 1000001;
    s->disk = pattern(1024 * 512, 6);
    ASSERT_EQ(plug(s), 0);
    d = open("USBEHCI0BD10");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->blockSize(), 4096u);
    EXPECT_EQ(d->blockCount(), 125001u);
    EXPECT_EQ(d->read(2, 1, got.data()), 1u);
    EXPECT_EQ(memcmp(got.data(), &s->disk[16 * 512], 4096), 0);
    hub->detach(0);

    // Above 4096-byte blocks the mode is off: the device's own blocks are served.
    Ref<StorageModel> big = StorageModel::create(0);
    // The registry row still says 4K here, so it is the block size alone that turns the mode off.
    big->unit(0).blockSize = 8192;
    big->unit(0).blocks = 16;
    big->disk.assign(16 * 8192, 0x11);
    ASSERT_EQ(plug(big), 0);
    d = open("USBEHCI0BD10");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->blockSize(), 8192u);
    EXPECT_EQ(d->read(0, 16, got.data()), 16u);
}

TEST_F(StorageTest, CapacityEdges) {
    // 3 TB with 512-byte blocks: READ CAPACITY (10) answers all ones, (16) the truth;
    // transfers that reach 2^32 blocks use the 16-byte commands.
    Ref<StorageModel> m = StorageModel::create(64);
    m->unit(0).blocks = 5860533168ull;
    ASSERT_EQ(plug(m), 0);
    Ref<BlockDev> d = open("USBEHCI0BD10");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->blockCount(), 5860533168ull);
    std::vector<u8> w = pattern(8 * 512, 7), r(8 * 512);
    // Drops the commands of the set-up, so that the list compared below holds just the four
    // transfers, one opcode each.
    m->operations.clear();
    EXPECT_EQ(d->write((u64(1) << 32) + 5, 8, w.data()), 8u);
    EXPECT_EQ(d->read((u64(1) << 32) + 5, 8, r.data()), 8u);
    EXPECT_TRUE(r == w);
    // Starts below 2^32 but ends at 2^32 + 4, so the choice of command must look at the end of the
    // transfer and not only at its first block.
    EXPECT_EQ(d->read((u64(1) << 32) - 4, 8, r.data()), 8u) << "a transfer that crosses 2^32";
    EXPECT_EQ(d->read(100, 1, r.data()), 1u);
    std::vector<u8> want = {0x8A, 0x88, 0x88, 0x28};
    EXPECT_EQ(m->operations, want);
    hub->detach(0);

    // A block size that is no power of two, and a last block of all ones, are no capacity.
    for (auto [size, blocks] : {std::pair<u32, u64>{1000, 64}, {512, 0}}) {
        Ref<StorageModel> bad = StorageModel::create(64);
        bad->unit(0).blockSize = size;
        bad->unit(0).blocks = blocks;
        // Enumeration still succeeds: createService returns 0 whether or not a unit publishes a
        // name, so the missing name is the only sign of the refusal.
        ASSERT_EQ(plug(bad), 0);
        EXPECT_FALSE(open("USBEHCI0BD10")) << size;
        hub->detach(0);
    }
}

TEST_F(StorageTest, AChangedMediumTakesNoWriteMeantForTheOldOne) {
    Ref<StorageModel> m = StorageModel::create(256);
    ASSERT_EQ(plug(m), 0);
    Ref<BlockDev> d = open("USBEHCI0BD10");
    ASSERT_TRUE(d);
    std::vector<u8> w = pattern(16 * 512, 8);
    EXPECT_EQ(d->write(0, 16, w.data()), 16u);
    std::vector<u8> fresh = pattern(128 * 512, 99);
    m->changeMedium(0, fresh);
    // Blocks 16 to 31 exist on the new medium of 128 blocks too, so the write is refused for the
    // change and not for its range. A failed command whose sense key is 6 marks the unit stale,
    // and that mark is what must also stop the retry.
    EXPECT_EQ(d->write(16, 16, w.data()), 0u);
    EXPECT_EQ(d->write(16, 16, w.data()), 0u) << "a retry does not land on the new medium";
    EXPECT_TRUE(m->disk == fresh);
    // Asking the size again accepts the new medium.
    EXPECT_EQ(d->blockCount(), 128u);
    EXPECT_EQ(d->write(0, 1, w.data()), 1u);
    EXPECT_EQ(memcmp(m->disk.data(), w.data(), 512), 0);
}

TEST_F(StorageTest, AMediumRemovedDuringAReadFailsIt) {
    Ref<StorageModel> m = StorageModel::create(1024);
    ASSERT_EQ(plug(m), 0);
    Ref<BlockDev> d = open("USBEHCI0BD10");
    ASSERT_TRUE(d);
    m->removeDuringData(0, 2);
    std::vector<u8> buf(1024 * 512);
    u32 got = d->read(0, 1024, buf.data());
    EXPECT_LT(got, 1024u);
    // 1024 blocks go out as eight pieces of 128 (64 KiB each). A piece that fails adds nothing to
    // the count, so the client never gets a number that ends inside one.
    EXPECT_EQ(got % 128, 0u) << "whole pieces only";
    EXPECT_EQ(d->read(0, 1, buf.data()), 0u);
    EXPECT_EQ(d->blockCount(), 0u);
    m->insertMedium(0);
    EXPECT_EQ(d->blockCount(), 1024u) << "a medium put back is found again";
    EXPECT_EQ(d->read(0, 1024, buf.data()), 1024u);
}

TEST_F(StorageTest, BrokenStagesFailTheirTransferOnly) {
    struct Case {
        const char* what;
        std::function<void(StorageModel&)> damage;
        // False where the endpoint goes on refusing: a second read could not succeed, so none is
        // tried.
        bool recovers;
    } cases[] = {
        {"phase error", [](StorageModel& m) { m.phaseErrorNext(); }, true},
        {"bad CSW signature", [](StorageModel& m) { m.badSignatureNext(); }, true},
        {"stall during data", [](StorageModel& m) { m.stallDataNext(); }, true},
        {"NAK for ever", [](StorageModel& m) { m.nak(0x81, ALL_ONES32); }, false},
    };
    for (const Case& c : cases) {
        Ref<StorageModel> m = StorageModel::create(256);
        m->disk = pattern(m->disk.size(), 2);
        ASSERT_EQ(plug(m), 0) << c.what;
        Ref<BlockDev> d = open("USBEHCI0BD10");
        ASSERT_TRUE(d) << c.what;
        // 64 blocks are 32768 bytes, above the 20480 that inPair sends on their own, so on a bulk
        // channel data and status travel as one transfer and the faults hit that path.
        std::vector<u8> buf(64 * 512);
        // Armed only after the unit is open; earlier, the fault would be spent on a command of the
        // set-up and the read would find a healthy device.
        c.damage(*m);
        EXPECT_EQ(d->read(0, 64, buf.data()), 0u) << c.what;
        if (c.recovers) {
            EXPECT_EQ(d->read(0, 64, buf.data()), 64u) << c.what;
            EXPECT_EQ(memcmp(buf.data(), m->disk.data(), buf.size()), 0) << c.what;
        }
        hub->detach(0);
    }
}

TEST_F(StorageTest, UnitsThatAreNotServed) {
    // A CD drive, an empty card reader and a device without a bulk IN endpoint
    // are registered but publish nothing; createService still takes them.
    Ref<StorageModel> cd = StorageModel::create(64);
    // The low five bits of INQUIRY byte 0 are the device type, and 5 is a CD or DVD drive.
    cd->unit(0).inquiry[0] = 5;
    StdIOCapture out;
    ASSERT_EQ(plug(cd), 0);
    EXPECT_NE(out.text().find("CD-ROM DEVICE, DROPPING..."), std::string::npos);
    EXPECT_FALSE(open("USBEHCI0BD10"));
    hub->detach(0);

    Ref<StorageModel> empty = StorageModel::create(64);
    empty->removeMedium(0);
    u64 start = Sys::info(Sys::INFO_TICK);
    ASSERT_EQ(plug(empty), 0);
    // Below the 10000 ms that createService waits for a unit, so passing shows that the worker
    // reported back by itself instead of the wait running out.
    EXPECT_LT(Sys::info(Sys::INFO_TICK) - start, 8000u) << "an empty unit does not hold up the set-up";
    EXPECT_FALSE(open("USBEHCI0BD10"));
    hub->detach(0);

    Ref<StorageModel> noIn = StorageModel::create(64);
    // The interface keeps the class triple 08/06/50 that the registry row matches, so the service
    // is still chosen, but its one endpoint is 0x01, bulk OUT.
    noIn->configuration = configurationDescriptor({{0x08, 0x06, 0x50, {}, {{0x01, 2, 512, 0}}}});
    out.clear();
    ASSERT_EQ(plug(noIn), 0);
    EXPECT_NE(out.text().find("bulkInChannel  = 0"), std::string::npos);
    EXPECT_FALSE(open("USBEHCI0BD10"));
}

TEST_F(StorageTest, UnitsThatAreNotReadyAtTheStart) {
    // NOT READY, becoming ready needs a start (04/02): the unit is started and
    // served; becoming ready by itself (04/01) is waited for, not started;
    // four unit attentions in a row use up one TEST UNIT READY.
    struct Case {
        const char* what;
        std::function<void(StorageModel&)> state;
        bool started, served;
    } cases[] = {
        {"needs a start", [](StorageModel& m) { m.notReady(0, 0x04, 0x02); }, true, true},
        {"becoming ready", [](StorageModel& m) { m.notReady(0, 0x04, 0x01); }, false, false},
        {"four unit attentions", [](StorageModel& m) { m.unitAttentions(0, 4); }, false, true},
    };
    for (const Case& c : cases) {
        Ref<StorageModel> m = StorageModel::create(64);
        // testUnitReady makes four attempts. Four attentions use up all of them and it returns
        // UNIT_ATTENTION, so the set-up must ask again for that unit to be served.
        c.state(*m);
        ASSERT_EQ(plug(m), 0) << c.what;
        bool started = false;
        // 0x1B is START STOP UNIT. testUnitReady sends it for sense 04 with any qualifier but 01.
        for (u8 op : m->operations) started |= op == 0x1B;
        EXPECT_EQ(started, c.started) << c.what;
        EXPECT_EQ(bool(open("USBEHCI0BD10")), c.served) << c.what;
        hub->detach(0);
    }
}

TEST_F(StorageTest, InquiryTexts) {
    struct Case {
        const char* vendor;   // 8 bytes
        const char* product;  // 16 bytes
        const char* name;
    } cases[] = {
        {" SanDisk", "Cruzer  Blade\x01", "SanDisk Cruzer Blade"},
        {"\x80Mass\xff", "-Stick", "?Mass?-Stick"},
        {"", "", "USB Mass Storage Device"},
    };
    // The expected names show the clean-up: outer spaces and the control byte go, a double space
    // becomes one, bytes from 0x80 up turn into a question mark, and blank fields give a default
    // name. In the second case no space is put before the hyphen.
    for (const Case& c : cases) {
        Ref<StorageModel> m = StorageModel::create(64);
        Bytes& q = m->unit(0).inquiry;
        // Vendor (8 bytes) and product (16) lie side by side from offset 8 and are padded with
        // spaces, not ended by a zero, so the texts are copied without their terminators.
        memset(&q[8], ' ', 24);
        memcpy(&q[8], c.vendor, strlen(c.vendor));
        memcpy(&q[16], c.product, strlen(c.product));
        ASSERT_EQ(plug(m), 0);
        Ref<BlockDev> d = open("USBEHCI0BD10");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->name()->str(), c.name);
        hub->detach(0);
    }
}

}  // namespace
