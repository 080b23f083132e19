// The mass-storage service on QEMU's usb-storage through the ehcihost program:
// the stick's unit is published under its booted name and reads and writes
// through the block-device client equal its image file.
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <random>
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/loader/Binary.h"
#include "platform/loader/ProgramRun.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "tests/support/BrokerRun.h"

using testsupport::BrokerRun;
using testsupport::TempDir;

namespace {

// ehcihost on the test's broker, ended by its process id.
struct EhciProgram {
    Ref<ProgramRun> run;
    EhciProgram() {
        std::string program = Binary::programFolder() + "/ehcihost";
        run = HostProcess::spawn(program, {program});
    }
    ~EhciProgram() {
        if (run && run->processId() > 0) kill(run->processId(), SIGTERM);
        if (run) run->wait(5000);
    }
};

Ref<BlockDev> openWhenPublished(const char* name, u32 ms) {
    Ref<BlockDev> d;
    for (u64 until = Sys::info(Sys::INFO_TICK) + ms; !d && Sys::info(Sys::INFO_TICK) < until; Thd::sleep(50))
        d = BlockDev::create(String::create(name));
    return d;
}

}  // namespace

TEST(UsbStorageOnQemu, TheSticksUnitReadsAndWritesItsImage) {
    TempDir dir;
    std::string imagePath = dir.file("stick.img");
    std::string image(8 << 20, '\0');
    std::mt19937 rng(37);
    for (char& c : image) c = char(rng());
    ASSERT_TRUE(testsupport::writeFile(imagePath, image));
    BrokerRun broker("[ehci]\nid=ehci\n[usb-storage]\nid=stick\nbus=ehci\nport=1\nserial=S37\nimage=" + imagePath +
                     "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    EhciProgram host;
    ASSERT_TRUE(host.run && host.run->processId() > 0);
    Ref<BlockDev> stick = openWhenPublished("USBEHCI0BD10", 20000);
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
