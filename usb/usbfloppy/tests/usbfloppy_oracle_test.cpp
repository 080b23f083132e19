// The floppy service on QEMU: the hardware link's stand-in UFI drive on a
// root port of an OHCI and of a UHCI controller, driven by their host
// programs; FAT images made by mkfs.fat and checked by fsck.fat and mtools.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "hwlink/HwLink.h"
#include "tests/support/UsbScenarios.h"

using namespace testsupport;

namespace {

class FloppyOnQemu : public ::testing::TestWithParam<UsbHostKind> {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", names.path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    // A FAT floppy image of kib KiB made by mkfs.fat.
    std::string fatImage(const char* name, u32 kib) {
        std::string path = files.file(name);
        EXPECT_EQ(runTool({"mkfs.fat", "-C", "-i", "1234ABCD", path, std::to_string(kib)}).status, 0);
        return path;
    }
    static std::vector<u8> bytes(const std::string& path) {
        std::string s = readFile(path);
        return std::vector<u8>(s.begin(), s.end());
    }
    static bool medium(const std::string& image, bool writeProtected) {
        std::string error;
        bool ok = HwLink::get() && HwLink::get()->floppyMedium(0, image, writeProtected, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // The machine: the host's controller with the drive on its port 1.
    std::string machine(const std::string& drive) const {
        std::string c = GetParam().controller;
        return "[" + c + "]\nid=" + c + "\n[usb-floppy]\nid=floppy\nbus=" + c + "\nport=1\n" + drive;
    }
    std::string floppy() const { return std::string("USB") + GetParam().type + "0FLOPPY1"; }
    std::string log(const UsbHostRun& host) const {
        return host.log(std::string(GetParam().program) + ".log") + host.output();
    }
    TempDir files, names;
};

}  // namespace

TEST_P(FloppyOnQemu, AFatFloppyIsReadAndWrittenThroughTheHostProgram) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("mcopy");
    std::string image = fatImage("hd.img", 1440);
    BrokerRun broker(machine("image=" + image + "\n"));
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, GetParam().program);
    ASSERT_TRUE(host.started());
    Ref<BlockDev> d = waitForBlockDev(floppy(), HANG_MS);
    ASSERT_TRUE(d) << log(host);
    Ref<String> bus = d->controller(), name = d->name();
    ASSERT_TRUE(bus && name) << log(host);
    EXPECT_EQ(bus->str(), GetParam().busText);
    EXPECT_EQ(name->str(), "DUPLORA USB FLOPPY");
    EXPECT_EQ(d->blockCount(), 2880u);
    std::string why;
    EXPECT_TRUE(readsEqual(d, bytes(image), &why)) << why;

    // A file added by mtools to a copy; the blocks that changed go through the drive.
    std::string copy = files.file("copy.img");
    ASSERT_TRUE(writeFile(copy, readFile(image)));
    std::string text(20000, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    ASSERT_TRUE(writeFile(files.file("hello.txt"), text));
    ASSERT_EQ(runTool({"mcopy", "-i", copy, files.file("hello.txt"), "::/HELLO.TXT"}).status, 0);
    std::vector<u8> want = bytes(copy), have = bytes(image);
    ASSERT_EQ(want.size(), have.size());
    u32 written = 0;
    for (u32 b = 0; b < 2880; ++b) {
        if (std::memcmp(&want[b * 512], &have[b * 512], 512) == 0) continue;
        ASSERT_EQ(d->write(b, 1, &want[b * 512]), 1u) << "block " << b;
        ++written;
    }
    EXPECT_GT(written, 0u);
    EXPECT_TRUE(readFile(image) == readFile(copy)) << "the image holds what was written";
    ToolResult fsck = runTool({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_TRUE(runTool({"mtype", "-i", image, "::/HELLO.TXT"}).output == text);
    EXPECT_TRUE(readsEqual(d, bytes(image), &why)) << why;

    // Unplugged: the name goes and the client gets nothing more.
    unplug("floppy");
    EXPECT_TRUE(waitForChannelGone(floppy(), HANG_MS)) << log(host);
    EXPECT_EQ(d->blockCount(), 0u);
}

TEST_P(FloppyOnQemu, NoMediumAChangedMediumAndAProtectedOne) {
    REQUIRE_TOOL("mkfs.fat");
    std::string hd = fatImage("hd.img", 1440), dd = fatImage("dd.img", 720);
    BrokerRun broker(machine(""));
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, GetParam().program);
    Ref<BlockDev> d = waitForBlockDev(floppy(), HANG_MS);
    ASSERT_TRUE(d) << log(host);
    // An empty drive: the formattable capacity, and nothing to read.
    EXPECT_EQ(d->blockCount(), 2880u);
    EXPECT_EQ(d->mediumPresent(), 0u);
    std::vector<u8> block(512, 0x5A), got(512);
    EXPECT_EQ(d->read(0, 1, got.data()), 0u);

    // A 720 KB disk put in: seen once asked, and its size once asked.
    ASSERT_TRUE(medium(dd, false));
    EXPECT_EQ(d->mediumPresent(), 1u);
    EXPECT_EQ(d->read(0, 1, got.data()), 1u);
    EXPECT_EQ(std::memcmp(got.data(), bytes(dd).data(), 512), 0);

    // Changed under the client: the write is refused and stays refused.
    std::string before = readFile(hd);
    ASSERT_TRUE(medium(hd, false));
    EXPECT_EQ(d->write(100, 1, block.data()), 0u);
    EXPECT_EQ(d->write(100, 1, block.data()), 0u);
    EXPECT_TRUE(readFile(hd) == before) << "no write meant for the old disk lands on the new one";
    EXPECT_EQ(d->blockCount(), 2880u);
    EXPECT_EQ(d->write(100, 1, block.data()), 1u);
    EXPECT_EQ(std::memcmp(bytes(hd).data() + 100 * 512, block.data(), 512), 0);

    // Write-protected: reads go on, writes are refused and change nothing.
    ASSERT_TRUE(medium(dd, true));
    EXPECT_EQ(d->mediumPresent(), 1u);
    before = readFile(dd);
    EXPECT_EQ(d->write(5, 1, block.data()), 0u);
    EXPECT_EQ(d->read(5, 1, got.data()), 1u);
    EXPECT_TRUE(readFile(dd) == before);

    // An image of neither size is no floppy: refused, the disk stays in.
    ASSERT_TRUE(writeFile(files.file("odd.img"), std::string(1000 * 512, '\0')));
    std::string error;
    EXPECT_FALSE(HwLink::get()->floppyMedium(0, files.file("odd.img"), false, &error));
    EXPECT_NE(error.find("neither 1.44 MB nor 720 KB"), std::string::npos) << error;
    EXPECT_EQ(d->read(5, 1, got.data()), 1u);

    // Taken out.
    ASSERT_TRUE(medium("", false));
    EXPECT_EQ(d->read(0, 1, got.data()), 0u);
    EXPECT_EQ(d->mediumPresent(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, FloppyOnQemu,
                         ::testing::Values(UsbHostKind{"ohcihost", "ohci", "OHCI", "USB 1.1 (OHCI)"},
                                           UsbHostKind{"uhcihost", "uhci", "UHCI", "USB 1.0 (UHCI)"}),
                         [](const ::testing::TestParamInfo<UsbHostKind>& i) { return std::string(i.param.type); });
