// The mass-storage service on QEMU's usb-storage through the ehcihost program:
// the stick's unit is published under its booted name, reads and writes
// through the block-device client equal its image file, and a medium changed
// between two writes is not written until the client looks at it again.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include "platform/blockdevsvc/BlockDev.h"
#include "hwlink/HwLink.h"
#include "platform/loader/Binary.h"
#include "platform/loader/ProgramRun.h"
#include "platform/system/PMem.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "tests/support/BrokerRun.h"
#include "tests/support/UsbHostRun.h"

using testsupport::BrokerRun;
using testsupport::TempDir;

namespace {

// ehcihost on the test's broker, ended by its process id. The names its
// services publish live in a run folder of this test alone, so that tests
// running at the same time never open each other's units.
struct EhciProgram {
    TempDir names;
    Ref<ProgramRun> run;
    EhciProgram() {
        setenv("XDG_RUNTIME_DIR", names.path().c_str(), 1);
        std::string program = Binary::programFolder() + "/ehcihost";
        run = HostProcess::spawn(program, {program});
    }
    ~EhciProgram() {
        if (run && run->processId() > 0) kill(run->processId(), SIGTERM);
        if (run && !run->wait(5000) && run->processId() > 0) {
            kill(run->processId(), SIGKILL);
            run->wait(ALL_ONES32);
        }
        unsetenv("XDG_RUNTIME_DIR");
    }
};

Ref<BlockDev> openWhenPublished(const char* name) { return testsupport::waitForBlockDev(name, testsupport::HANG_MS); }

// Random bytes of the given size, also written to path; empty when the file could not be written.
std::string randomImage(const std::string& path, size_t bytes, u32 seed) {
    std::string image(bytes, '\0');
    std::mt19937 rng(seed);
    for (char& c : image) c = char(rng());
    return testsupport::writeFile(path, image) ? image : std::string();
}

}  // namespace

TEST(UsbStorageOnQemu, TheSticksUnitReadsAndWritesItsImage) {
    TempDir dir;
    std::string imagePath = dir.file("stick.img");
    std::string image = randomImage(imagePath, 8 << 20, 37);
    ASSERT_FALSE(image.empty());
    BrokerRun broker("[ehci]\nid=ehci\n[usb-storage]\nid=stick\nbus=ehci\nport=1\nserial=S37\nimage=" + imagePath +
                     "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    EhciProgram host;
    ASSERT_TRUE(host.run && host.run->processId() > 0);
    Ref<BlockDev> stick = openWhenPublished("USBEHCI0BD10");
    ASSERT_TRUE(stick) << "USBEHCI0BD10: device 1, unit 0";
    EXPECT_EQ(stick->blockSize(), 512u);
    EXPECT_EQ(stick->blockCount(), u64(image.size() / 512));
    EXPECT_TRUE(stick->mediumPresent());

    // Reads: small, across the service's pieces, up to the end.
    std::vector<u8> buf(1 << 20);
    struct Piece {
        u64 lba;
        u32 count;
    } reads[] = {{0, 1}, {1, 7}, {100, 300}, {4096, 2048}, {image.size() / 512 - 64, 64}};
    for (const Piece& r : reads) {
        ASSERT_EQ(stick->read(r.lba, r.count, buf.data()), r.count) << r.lba;
        EXPECT_EQ(std::memcmp(buf.data(), image.data() + r.lba * 512, r.count * 512), 0) << r.lba;
    }
    EXPECT_LT(stick->read(image.size() / 512 - 1, 2, buf.data()), 2u) << "not past the end";

    // Writes land in the image file.
    for (u32 i = 0; i < 256 * 512; ++i) buf[i] = u8(i * 13 + 5);
    ASSERT_EQ(stick->write(2000, 256, buf.data()), 256u);
    std::vector<u8> back(256 * 512);
    ASSERT_EQ(stick->read(2000, 256, back.data()), 256u);
    EXPECT_EQ(std::memcmp(back.data(), buf.data(), back.size()), 0);
    stick = nullptr;
    std::string after = testsupport::readFile(imagePath);
    ASSERT_EQ(after.size(), image.size());
    EXPECT_EQ(std::memcmp(after.data() + 2000 * 512, buf.data(), 256 * 512), 0) << "the image file has the bytes";
    EXPECT_EQ(std::memcmp(after.data(), image.data(), 2000 * 512), 0) << "and nothing else changed";
}

// A medium whose reads are slow (QEMU's read throttling), on each host: every
// read's data stage waits on the device, so its status block must still be
// asked for and answered. Reads within one qTD and across several, none
// running into the hosts' 5 s transfer time-out (each takes a few hundred
// ms); the same through a shared buffer in guest RAM, which the controller
// fills at the buffer's own address (at a page offset, so that descriptors
// start inside pages).
TEST(UsbStorageOnQemu, ReadsOfASlowMediumEndWithTheirStatus) {
    TempDir dir;
    std::string imagePath = dir.file("slow.img");
    std::string image = randomImage(imagePath, 1 << 20, 371);
    ASSERT_FALSE(image.empty());
    struct Host {
        const char *kind, *program, *name;
    } hosts[] = {{"ehci", "ehcihost", "USBEHCI0BD10"},
                 {"uhci", "uhcihost", "USBUHCI0BD10"},
                 {"ohci", "ohcihost", "USBOHCI0BD10"}};
    for (const Host& h : hosts) {
        SCOPED_TRACE(h.program);
        BrokerRun broker(std::string("[") + h.kind +
                         "]\nid=hc\n[usb-storage]\nid=stick\nbus=hc\nport=1\nimage=" + imagePath + "\n");
        ASSERT_TRUE(broker.ready()) << broker.error();
        testsupport::UsbHostRun host(broker, h.program);
        Ref<BlockDev> stick = testsupport::waitForBlockDev(h.name, testsupport::HANG_MS);
        ASSERT_TRUE(stick) << h.name;
        ASSERT_EQ(stick->blockCount(), u64(image.size() / 512));
        std::string answer;
        ASSERT_TRUE(
            testsupport::qmp("{\"execute\":\"block_set_io_throttle\",\"arguments\":{\"device\":\"drv-stick\","
                             "\"bps\":0,\"bps_rd\":0,\"bps_wr\":0,\"iops\":0,\"iops_rd\":5,\"iops_wr\":0}}",
                             &answer))
            << answer;
        std::vector<u8> buf(0x10000);
        // The first read passes the throttle at once; every later one waits
        // about 100 ms for its data.
        ASSERT_EQ(stick->read(1000, 8, buf.data()), 8u);
        struct Piece {
            u64 lba;
            u32 count;
        } reads[] = {{0, 1}, {1, 7}, {9, 1}, {16, 40}, {200, 41}, {100, 128}, {2047, 1}};
        for (const Piece& r : reads) {
            u64 start = Sys::info(Sys::INFO_TICK);
            ASSERT_EQ(stick->read(r.lba, r.count, buf.data()), r.count) << r.lba << "\n"
                                                                        << host.log(std::string(h.program) + ".log");
            EXPECT_LT(Sys::info(Sys::INFO_TICK) - start, 5000u) << r.lba << ": a transfer ran into its time-out";
            EXPECT_EQ(std::memcmp(buf.data(), image.data() + r.lba * 512, r.count * 512), 0) << r.lba;
        }
        Ref<PMem> shared = PMem::create(0x30000);
        ASSERT_TRUE(shared && shared->physical()) << "guest RAM through the test's link";
        ASSERT_TRUE(stick->attachSharedBuffer(shared));
        for (const Piece& r : {Piece{300, 41}, Piece{400, 130}}) {
            std::memset(shared->data(), 0, 0x30000);
            u64 start = Sys::info(Sys::INFO_TICK);
            ASSERT_EQ(stick->readShared(r.lba, r.count, 0x1E00), r.count) << r.lba;
            EXPECT_LT(Sys::info(Sys::INFO_TICK) - start, 5000u) << r.lba << ": a transfer ran into its time-out";
            EXPECT_EQ(std::memcmp(shared->data() + 0x1E00, image.data() + r.lba * 512, r.count * 512), 0) << r.lba;
        }
        // A write from the shared buffer lands as it is, read back plainly.
        for (u32 i = 0; i < 130 * 512; ++i) shared->data()[0x3E00 + i] = u8(i * 13 + 5);
        ASSERT_EQ(stick->writeShared(600, 130, 0x3E00), 130u);
        std::vector<u8> back(130 * 512);
        ASSERT_EQ(stick->read(600, 130, back.data()), 130u);
        EXPECT_EQ(std::memcmp(back.data(), shared->data() + 0x3E00, back.size()), 0);
        ASSERT_TRUE(stick->attachSharedBuffer(nullptr));
    }
}

TEST(UsbStorageOnQemu, AMediumChangedBetweenTwoWritesIsLeftAloneUntilLookedAt) {
    TempDir dir;
    std::string first = dir.file("first.img"), second = dir.file("second.img");
    ASSERT_TRUE(testsupport::writeFile(first, std::string(4 << 20, '\1')));
    ASSERT_TRUE(testsupport::writeFile(second, std::string(8 << 20, '\2')));
    BrokerRun broker("[ehci]\nid=ehci\n[usb-storage]\nid=stick\nbus=ehci\nport=1\nremovable=1\nimage=" + first + "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    EhciProgram host;
    Ref<BlockDev> stick = openWhenPublished("USBEHCI0BD10");
    ASSERT_TRUE(stick);
    EXPECT_EQ(stick->blockCount(), u64(8192));
    std::vector<u8> ones(8 * 512, 0xAB);
    ASSERT_EQ(stick->write(0, 8, ones.data()), 8u);
    std::string answer;
    ASSERT_TRUE(
        HwLink::get()->qmp("{\"execute\":\"blockdev-change-medium\",\"arguments\":{\"device\":\"drv-stick\","
                           "\"filename\":\"" +
                               second + "\",\"format\":\"raw\"}}",
                           &answer))
        << answer;
    EXPECT_LT(stick->write(8, 8, ones.data()), 8u) << "the write meant for the old medium fails";
    EXPECT_EQ(testsupport::readFile(second), std::string(8 << 20, '\2')) << "the new medium is untouched";
    // Once the client looks at the medium again, it is the new one.
    EXPECT_TRUE(stick->mediumPresent());
    EXPECT_EQ(stick->blockCount(), u64(16384));
    ASSERT_EQ(stick->write(100, 8, ones.data()), 8u);
    stick = nullptr;
    std::string after = testsupport::readFile(second);
    EXPECT_EQ(after.substr(100 * 512, 8 * 512), std::string(8 * 512, '\xAB'));
    EXPECT_EQ(after.substr(0, 100 * 512), std::string(100 * 512, '\2'));
}

// Every unit is published with its geometry and reads its own image. Current
// devices refuse reads and writes whose byte 1 carries the unit number in its
// protection bits, so units past 0 show whether the number stays out of them.
TEST(UsbStorageOnQemu, EveryUnitOfABulkOnlyDeviceIsADrive) {
    TempDir dir;
    struct Case {
        u32 blockSize;
        u32 units;
    } cases[] = {{512, 2}, {4096, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.blockSize);
        std::string images[2] = {dir.file("lun0.img"), dir.file("lun1.img")};
        std::string bytes[2];
        for (u32 u = 0; u < k.units; ++u) {
            bytes[u] = std::string((2 + 2 * u) << 20, '\0');
            for (size_t i = 0; i < bytes[u].size(); ++i) bytes[u][i] = char(i * (3 + u) + i / 4096);
            ASSERT_TRUE(testsupport::writeFile(images[u], bytes[u]));
        }
        std::string desc =
            "[ehci]\nid=ehci\n[usb-bot]\nid=bot\nbus=ehci\nport=1\nblocksize=" + std::to_string(k.blockSize) +
            "\nimage=" + images[0] + "\n";
        if (k.units > 1) desc += "image1=" + images[1] + "\n";
        BrokerRun broker(desc);
        ASSERT_TRUE(broker.ready()) << broker.error();
        EhciProgram host;
        for (u32 u = 0; u < k.units; ++u) {
            std::string name = "USBEHCI0BD1" + std::to_string(u);
            Ref<BlockDev> unit = openWhenPublished(name.c_str());
            ASSERT_TRUE(unit) << name;
            EXPECT_EQ(unit->blockSize(), k.blockSize);
            ASSERT_EQ(unit->blockCount(), u64(bytes[u].size() / k.blockSize));
            std::vector<u8> buf(0x40000);
            u32 count = u32(buf.size() / k.blockSize);
            ASSERT_EQ(unit->read(3, count, buf.data()), count) << name;
            EXPECT_EQ(std::memcmp(buf.data(), bytes[u].data() + 3 * k.blockSize, buf.size()), 0) << name;
        }
    }
}
