/*
 * Runs the floppy block service against a modelled UFI drive on a test hub and checks it from the
 * client's side, through a BlockDev opened by the service's name. A test puts an image file in the
 * drive, plugs it in and compares block requests with the image's bytes or with the operation
 * codes the drive received. Plugging waits for the service's set-up, which already reads the
 * medium and prints, so the disk and any output capture must be in place before it. After a disk
 * change, transfers stay refused until the client asks for the medium or the size again.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/inifile/IniFile.h"
#include "platform/system/Thd.h"
#include "platform/textio/StdIO.h"
#include "tests/support/TestSupport.h"
#include "usb/tests/testdouble/TestHub.h"
#include "usb/usbcore/USBServiceRegistry.h"

using namespace usbtest;

namespace {

// The term i / 512 keeps neighbouring blocks apart: 31 * 512 is a multiple of 256, so without it
// every block would hold the same bytes and a read from the wrong block would pass. Block k starts
// with seed + k modulo 256, so the contents repeat after 256 blocks.
std::string pattern(size_t bytes, u8 seed) {
    std::string b(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) b[i] = char(i * 31 + seed + i / 512);
    return b;
}

// A drive on port 0 of a UHCI test hub whose floppy interfaces go to
// usbfloppy, with a private run folder for the service names.
class FloppyTest : public ::testing::Test {
protected:
    // Both settings must stand before a drive is plugged: the folder is where the service's name
    // appears, and the row sends class 08, protocol 00, subclass 04 (UFI) to usbfloppy.
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        USBServiceRegistry::replaceInstance(
            USBServiceRegistry::create(IniFile::parse("[CLASS]\n08:00:04=usbfloppy\n")));
    }
    // The drive goes first, because its worker serves requests until the service is stopped; only
    // then can the threads be waited for. The registry and the environment are reset once no
    // worker can use them. Some tests have already detached port 0 themselves, so this may be a
    // second detach.
    void TearDown() override {
        hub->detach(0);
        Thd::waitAll();
        USBServiceRegistry::replaceInstance(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
    }
    // An image file of blocks 512-byte blocks filled with a pattern.
    std::string image(const char* name, u32 blocks, u8 seed) {
        std::string path = dir.file(name);
        EXPECT_TRUE(testsupport::writeFile(path, pattern(size_t(blocks) * 512, seed)));
        return path;
    }
    int plug() {
        hub->plug(0, model);
        // Starts at -1 so that an attach that sets no result cannot pass for the 0 of success.
        int r = -1;
        device = hub->attach(0, &r);
        return r;
    }
    // The name is built from "USB", the host type UHCI, controller index 0, "FLOPPY" and device
    // number 1, so it fits only the hub made below with the drive as device 1.
    static Ref<BlockDev> open() { return BlockDev::create(String::create("USBUHCI0FLOPPY1")); }
    u32 count(u8 op) {
        u32 n = 0;
        for (u8 o : model->drive.operations()) n += o == op;
        return n;
    }

    testsupport::TempDir dir;
    Ref<TestHub> hub = TestHub::create(4, "UHCI");
    Ref<UfiModel> model = UfiModel::create();
    Ref<USBDeviceInt> device;
};

TEST_F(FloppyTest, AFloppyIsABlockDeviceByItsName) {
    std::string path = image("a.img", 2880, 1);
    ASSERT_TRUE(model->drive.insert(path, false, nullptr));
    StdIOCapture out;
    ASSERT_EQ(plug(), 0);
    EXPECT_NE(out.text().find("Medium Found"), std::string::npos);
    // The count is printed in hexadecimal: last block 2879 plus one is 2880, or B40.
    EXPECT_NE(out.text().find("Count: B40"), std::string::npos);
    Ref<BlockDev> d = open();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->blockSize(), 512u);
    EXPECT_EQ(d->blockCount(), 2880u);
    std::vector<u8> got(2880 * 512);
    EXPECT_EQ(d->read(0, 2880, got.data()), 2880u);
    EXPECT_EQ(memcmp(got.data(), testsupport::readFile(path).data(), got.size()), 0);

    std::string w = pattern(300 * 512, 9);
    EXPECT_EQ(d->write(1000, 300, w.data()), 300u);
    EXPECT_TRUE(testsupport::readFile(path).substr(1000 * 512, w.size()) == w);
    // 130 blocks go as pieces of 128 and 2; a read past the end stops there.
    std::vector<u8> before = model->drive.operations();
    EXPECT_EQ(d->read(0, 130, got.data()), 130u);
    // Two operations for two pieces also means that no unit check or sense goes between pieces
    // that succeed.
    EXPECT_EQ(model->drive.operations().size() - before.size(), 2u);
    // Blocks 2870 to 2879 are the last ten, so the request is cut short and not refused.
    EXPECT_EQ(d->read(2870, 20, got.data()), 10u);
    EXPECT_EQ(d->read(2880, 1, got.data()), 0u);
    EXPECT_EQ(d->read(BlockDev::IDENTIFY_LBA, 1, got.data()), 0u) << "no geometry block";

    // 64 KiB holds 128 blocks of 512 bytes.
    Ref<PMem> shared = PMem::create(1 << 16);
    EXPECT_EQ(d->readShared(1000, 4, 0), 0u) << "no buffer attached yet";
    ASSERT_TRUE(d->attachSharedBuffer(shared));
    // The last argument is the byte offset in the shared buffer. Block 1000 is where w was
    // written, so the data must equal the first four blocks of w.
    EXPECT_EQ(d->readShared(1000, 4, 512), 4u);
    EXPECT_EQ(memcmp(shared->data() + 512, w.data(), 4 * 512), 0);
    EXPECT_EQ(d->readShared(0, 200, 0), 0u) << "200 blocks do not fit 64 KiB";

    EXPECT_EQ(d->controller()->str(), "USB 1.0 (UHCI)");
    EXPECT_EQ(d->channel()->str(), "N/A");
    EXPECT_EQ(d->device()->str(), "1");
    EXPECT_EQ(d->lun()->str(), "0");
    EXPECT_EQ(d->name()->str(), "DUPLORA USB FLOPPY");
    EXPECT_EQ(d->serial()->str(), "N/A");
    EXPECT_EQ(d->firmware()->str(), "1.00");
    EXPECT_EQ(d->maxTransfer(), 0u);
    EXPECT_EQ(d->setFlags(0xFFFFFFFF), 0x1000003u);
    EXPECT_EQ(d->mediumPresent(), 1u);
    hub->detach(0);
    EXPECT_FALSE(open()) << "an unplugged drive's name is gone";
}

// The drive's medium at plug-in time, and what the client then sees.
TEST_F(FloppyTest, MediaAtPlugIn) {
    struct Case {
        const char* what;
        // Called before the plug, so that the set-up's medium check already meets this disk and
        // capacity.
        std::function<void(UfiDrive&, const std::string& hd, const std::string& dd)> medium;
        const char* line;
        u64 blockCount;  // 0: the count request fails
        u32 blockSize;
        u32 present;
        u32 readable;  // blocks a read of 4 at block 0 gives
    } cases[] = {
        {"1.44 MB", [](UfiDrive& u, auto& hd, auto&) { u.insert(hd, false, nullptr); }, "Medium Found", 2880, 512, 1,
         4},
        {"720 KB", [](UfiDrive& u, auto&, auto& dd) { u.insert(dd, false, nullptr); }, "Medium Found", 1440, 512, 1, 4},
        // An empty drive: its count and size are the formattable capacity.
        {"no medium", [](UfiDrive&, auto&, auto&) {}, "No Medium Present", 2880, 512, 0, 0},
        {"last block all ones",
         [](UfiDrive& u, auto& hd, auto&) {
             u.insert(hd, false, nullptr);
             // The service would count last block plus one; all ones is refused before that,
             // though the medium still counts as present.
             u.reportCapacity(0xFFFFFFFF, 512);
         },
         "INVALID CAPACITY", 0, 0, 1, 0},
        {"block size 1000",
         [](UfiDrive& u, auto& hd, auto&) {
             u.insert(hd, false, nullptr);
             // 1000 lies within 512 to 65536 but is no power of two: 1000 & 999 is 992, not 0.
             u.reportCapacity(2879, 1000);
         },
         "INVALID CAPACITY", 0, 0, 1, 0},
        {"block size 128 KiB",
         [](UfiDrive& u, auto& hd, auto&) {
             u.insert(hd, false, nullptr);
             // 0x20000 is 131072, a power of two, so here only the upper limit of 65536 refuses
             // it.
             u.reportCapacity(10, 0x20000);
         },
         "INVALID CAPACITY", 0, 0, 1, 0},
    };
    std::string hd = image("hd.img", 2880, 2), dd = image("dd.img", 1440, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model for each case, so no disk or reported capacity carries over from the one
        // before.
        model = UfiModel::create();
        c.medium(model->drive, hd, dd);
        StdIOCapture out;
        ASSERT_EQ(plug(), 0);
        EXPECT_NE(out.text().find(c.line), std::string::npos) << out.text();
        Ref<BlockDev> d = open();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->blockCount(), c.blockCount);
        EXPECT_EQ(d->blockSize(), c.blockSize);
        std::vector<u8> got(4 * 512);
        EXPECT_EQ(d->read(0, 4, got.data()), c.readable);
        // Writes back the blocks just read, which leaves the images unchanged for later cases.
        // With no medium or no valid capacity the service refuses before it sends a command.
        EXPECT_EQ(d->write(0, 4, got.data()), c.readable);
        EXPECT_EQ(d->mediumPresent(), c.present);
        // Frees port 0 and the service name, which the next case opens again.
        hub->detach(0);
    }
}

TEST_F(FloppyTest, ADiskPutInLaterIsSeenOnceAsked) {
    ASSERT_EQ(plug(), 0);
    Ref<BlockDev> d = open();
    ASSERT_TRUE(d);
    std::vector<u8> got(4 * 512);
    // The set-up found no medium, so reads are refused even though the formattable capacity gave a
    // valid size.
    EXPECT_EQ(d->read(0, 4, got.data()), 0u);
    std::string path = image("a.img", 2880, 4);
    ASSERT_TRUE(model->drive.insert(path, false, nullptr));
    // This question is what marks the medium present; putting the disk in changes nothing in the
    // service by itself.
    EXPECT_EQ(d->mediumPresent(), 1u);
    EXPECT_EQ(d->read(0, 4, got.data()), 4u);
    EXPECT_EQ(memcmp(got.data(), testsupport::readFile(path).data(), got.size()), 0);
}

TEST_F(FloppyTest, AChangedDiskTakesNoWriteMeantForTheOldOne) {
    std::string first = image("first.img", 2880, 5), second = image("second.img", 1440, 6);
    ASSERT_TRUE(model->drive.insert(first, false, nullptr));
    ASSERT_EQ(plug(), 0);
    Ref<BlockDev> d = open();
    ASSERT_TRUE(d);
    std::string w = pattern(16 * 512, 7);
    EXPECT_EQ(d->write(0, 16, w.data()), 16u);
    std::string secondBefore = testsupport::readFile(second);
    ASSERT_TRUE(model->drive.insert(second, false, nullptr));
    // The service still believes in the first disk and sends the write; the drive refuses it, and
    // the sense asked right after marks the medium as changed. Blocks 16 to 31 exist on the
    // 1440-block disk too, so their range alone would not stop the write.
    EXPECT_EQ(d->write(16, 16, w.data()), 0u);
    EXPECT_EQ(d->write(16, 16, w.data()), 0u) << "a retry does not land on the new disk";
    EXPECT_TRUE(testsupport::readFile(second) == secondBefore);
    // Asking the size again takes the new disk, a 720 KB one.
    EXPECT_EQ(d->blockCount(), 1440u);
    EXPECT_EQ(d->write(0, 1, w.data()), 1u);
    EXPECT_TRUE(testsupport::readFile(second).substr(0, 512) == w.substr(0, 512));

    // Taken out: reads fail and wait for the client to look again.
    model->drive.eject();
    std::vector<u8> got(512);
    // This failed read marks the medium stale, so the next one gives 0 although a disk is back in.
    // mediumPresent clears the mark.
    EXPECT_EQ(d->read(0, 1, got.data()), 0u);
    ASSERT_TRUE(model->drive.insert(first, false, nullptr));
    EXPECT_EQ(d->read(0, 1, got.data()), 0u);
    EXPECT_EQ(d->mediumPresent(), 1u);
    EXPECT_EQ(d->read(0, 1, got.data()), 1u);
}

TEST_F(FloppyTest, AWriteProtectedDiskIsReadOnly) {
    std::string path = image("ro.img", 2880, 8);
    ASSERT_TRUE(model->drive.insert(path, true, nullptr));
    ASSERT_EQ(plug(), 0);
    Ref<BlockDev> d = open();
    ASSERT_TRUE(d);
    std::string before = testsupport::readFile(path);
    std::string w = pattern(8 * 512, 9);
    // The sense after this failure must be neither not ready nor unit attention, or the service
    // would go stale and the read below would give 0.
    EXPECT_EQ(d->write(100, 8, w.data()), 0u);
    EXPECT_TRUE(testsupport::readFile(path) == before);
    // Protection is no change of disk: reads go on.
    std::vector<u8> got(8 * 512);
    EXPECT_EQ(d->read(100, 8, got.data()), 8u);
    EXPECT_EQ(memcmp(got.data(), before.data() + 100 * 512, got.size()), 0);
}

TEST_F(FloppyTest, SenseIsAskedAtMostTwiceBetweenUnitChecks) {
    ASSERT_EQ(plug(), 0);
    Ref<BlockDev> d = open();
    ASSERT_TRUE(d);
    // Taken after the plug, whose own commands are cut off below so that only those of
    // mediumPresent are compared.
    std::vector<u8> before = model->drive.operations();
    EXPECT_EQ(d->mediumPresent(), 0u);
    std::vector<u8> ops = model->drive.operations();
    ops.erase(ops.begin(), ops.begin() + long(before.size()));
    // Each unit check: four refused attempts, sense after the first two only.
    std::vector<u8> check = {0x00, 0x03, 0x00, 0x03, 0x00, 0x00};
    // The order follows mediumPresent: unit check, INQUIRY (0x12), unit check, START STOP UNIT
    // (0x1B), 6 + 1 + 6 + 1 = 14 operations. The sense requests that follow each check send
    // nothing, as two have gone out since the counter was reset; they return the last result.
    std::vector<u8> want = check;
    want.push_back(0x12);
    want.insert(want.end(), check.begin(), check.end());
    want.push_back(0x1B);
    EXPECT_EQ(ops, want);
}

TEST_F(FloppyTest, AnswersLostToTimedOutTransfersAreAskedAgain) {
    std::string first = image("first.img", 2880, 5), second = image("second.img", 1440, 6);
    ASSERT_TRUE(model->drive.insert(first, false, nullptr));
    ASSERT_EQ(plug(), 0);
    Ref<BlockDev> d = open();
    ASSERT_TRUE(d);
    std::string w = pattern(512, 7);
    ASSERT_TRUE(model->drive.insert(second, false, nullptr));
    EXPECT_EQ(d->write(0, 1, w.data()), 0u) << "changed under the client";
    // The next two data stages time out: the transfers are given up, the
    // device recovered, and nothing arrives.
    model->timeOut(UfiDrive::BULK_IN, 2);
    // A transfer that brings no bytes counts as a failed answer, because each command demands a
    // least length. The sense buffer is cleared beforehand, so a lost sense shows no old "not
    // ready" key and the capacity is still read. A check without its sense is not kept as final
    // and is made again at the next question.
    EXPECT_EQ(d->blockCount(), 1440u);
    EXPECT_EQ(d->write(0, 1, w.data()), 1u);
    EXPECT_TRUE(testsupport::readFile(second).substr(0, 512) == w);
    model->timeOut(UfiDrive::BULK_IN, 1);
    // One lost answer is covered: the sense is asked once more after a new unit check, and only a
    // second loss would make the service answer 0.
    EXPECT_EQ(d->mediumPresent(), 1u) << "a lost sense is no missing disk";
    EXPECT_EQ(d->write(1, 1, w.data()), 1u);
}

}  // namespace
