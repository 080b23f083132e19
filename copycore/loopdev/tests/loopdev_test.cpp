// The loop-back device over a FAT volume made by mkfs.fat (its files read
// back by mtools) and over a directory volume (its files read by the host).
#include <gtest/gtest.h>
#include <vector>
#include "copycore/access/VolumeFiles.h"
#include "copycore/loopdev/LoopbackImageDevice.h"
#include "platform/winbridge/W32FileSys.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "tests/support/TestSupport.h"

using testsupport::TempDir;

namespace {
Ref<String> S(const std::string& s) { return String::create(s); }

std::string pattern(u32 blocks, u32 seed) {
    std::string b(blocks * 512, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = char((i * 131 + seed * 7 + i / 512) & 0xFF);
    return b;
}

class Listener : public SettingsErrorListener {
public:
    bool onSettingsError(s32 code) override {
        codes.push_back(code);
        return false;
    }
    std::vector<s32> codes;
};

// A device over the files of a hosted volume letter.
Ref<LoopbackImageDevice> hostDevice(char letter, const char* base, u64 segmentBytes, bool writable, u64 blockLimit) {
    return createLoopbackDevice(VolumeFiles::overHost(W32FileSys::create(), u32(letter - 'A')), S(base), segmentBytes,
                                writable, blockLimit);
}

std::string fatVolume(const TempDir& tmp) {
    std::string img = tmp.file("fat.img");
    EXPECT_TRUE(testsupport::makeSparseFile(img, 40ull << 20));
    EXPECT_EQ(testsupport::runTool({"mkfs.fat", "-F", "32", img}).status, 0);
    EXPECT_EQ(testsupport::runTool({"mmd", "-i", img, "::/dir"}).status, 0);
    return img;
}

// A file of the FAT volume as mtools reads it.
std::string fatFile(const TempDir& tmp, const std::string& img, const std::string& path) {
    std::string out = tmp.file("extracted");
    testsupport::runTool({"rm", "-f", out});
    if (testsupport::runTool({"mcopy", "-n", "-i", img, "::" + path, out}).status != 0) return "<missing>";
    return testsupport::readFile(out);
}
}  // namespace

TEST(LoopbackDevice, SegmentsSplitBlocksAndAreNamedInHex) {
    TempDir dir;
    W32FileSys::mapVolume('L', dir.path());
    Ref<LoopbackImageDevice> d = hostDevice('L', "sub\\x", 0x7FFFFFFF, true, ALL_ONES64);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->blocksPerSegment(), 4194303u);
    EXPECT_EQ(d->blockCount(), 0xFFFFFFFFu);
    EXPECT_EQ(d->segmentPath(0)->str(), "sub\\x");
    EXPECT_EQ(d->segmentPath(9)->str(), "sub\\x.9");
    EXPECT_EQ(d->segmentPath(26)->str(), "sub\\x.1A");
    EXPECT_FALSE(hostDevice('L', "x", 511, true, ALL_ONES64));

    // 2048 blocks a segment: blocks 2046 to 2049 go two to each file; the
    // missing folder is made on the way
    d = hostDevice('L', "sub\\x", 1 << 20, true, ALL_ONES64);
    std::string data = pattern(4, 1);
    ASSERT_EQ(d->write(2046, 4, data.data()), 4u);
    std::string back(4 * 512, 'Z');
    ASSERT_EQ(d->read(2046, 4, back.data()), 4u);
    EXPECT_EQ(back, data);
    d = nullptr;
    std::string seg0 = testsupport::readFile(dir.file("sub/x")), seg1 = testsupport::readFile(dir.file("sub/x.1"));
    ASSERT_EQ(seg0.size(), 2048u * 512);
    EXPECT_EQ(seg0.substr(2046 * 512), data.substr(0, 1024));
    EXPECT_EQ(seg0.substr(0, 512), std::string(512, '\0'));
    EXPECT_EQ(seg1, data.substr(1024));

    // read-only: no writes, and blocks past the files read as zeros
    Ref<LoopbackImageDevice> ro = hostDevice('L', "sub\\x", 1 << 20, false, ALL_ONES64);
    EXPECT_EQ(ro->write(0, 1, data.data()), 0u);
    back.assign(4 * 512, 'Z');
    EXPECT_EQ(ro->read(2049, 4, back.data()), 4u);
    EXPECT_EQ(back.substr(0, 512), data.substr(1536));
    EXPECT_EQ(back.substr(512), std::string(3 * 512, '\0'));

    // the block limit: writes past it are taken and dropped, reads give zeros
    Ref<LoopbackImageDevice> lim = hostDevice('L', "lim", 1 << 20, true, 2);
    EXPECT_EQ(lim->write(0, 4, data.data()), 4u);
    lim = nullptr;
    EXPECT_EQ(testsupport::readFile(dir.file("lim")), data.substr(0, 1024));

    // shared transfers stay inside the attached memory
    Ref<PMem> m = PMem::create(0x1000);
    ASSERT_TRUE(m);
    d = hostDevice('L', "sub\\x", 1 << 20, true, ALL_ONES64);
    EXPECT_EQ(d->readShared(2046, 1, 0), 0u);
    d->attachSharedBuffer(m);
    EXPECT_EQ(d->readShared(2046, 4, 0x800), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m->data()) + 0x800, 2048), data);
    EXPECT_EQ(d->readShared(2046, 4, 0x900), 0u);
    W32FileSys::mapVolume('L', "");
}

TEST(LoopbackDevice, AFileThatCannotBeMadeIsReportedToTheListener) {
    Ref<Listener> l(new Listener());
    Ref<LoopbackImageDevice> d = hostDevice('Q', "nowhere\\x", 1 << 20, true, ALL_ONES64);
    d->setErrorListener(l);
    std::string data = pattern(2, 2);
    EXPECT_EQ(d->write(0, 2, data.data()), 0u);
    ASSERT_EQ(l->codes.size(), 1u);
    EXPECT_EQ(u32(l->codes[0]), 0x80001004u);
    l = nullptr;  // a listener gone is no listener
    EXPECT_EQ(d->write(0, 2, data.data()), 0u);
}

TEST(LoopbackDevice, FatVolumeFilesAsMtoolsReadsThem) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    TempDir tmp;
    std::string img = fatVolume(tmp);
    {
        Ref<FileBlockDev> vol = FileBlockDev::create(img, true);
        ASSERT_TRUE(vol);
        Ref<LoopbackImageDevice> d = createLoopbackDevice(Ref<BlockDev>(vol), S("dir/data"), 1 << 20, true);
        ASSERT_TRUE(d);
        std::string a = pattern(3, 3), b = pattern(4, 4);
        // into a new file at block 100: blocks 0 to 99 are written as zeros first
        EXPECT_EQ(d->write(100, 3, a.data()), 3u);
        EXPECT_EQ(d->write(2046, 4, b.data()), 4u);
        std::string back(5 * 512, 'Z');
        EXPECT_EQ(d->read(99, 5, back.data()), 5u);
        EXPECT_EQ(back, std::string(512, '\0') + a + std::string(512, '\0'));
        // a segment that does not exist reads as zeros
        EXPECT_EQ(d->read(9000, 2, back.data()), 2u);
        EXPECT_EQ(back.substr(0, 1024), std::string(1024, '\0'));
    }
    std::string seg0 = fatFile(tmp, img, "/dir/data");
    ASSERT_EQ(seg0.size(), 2048u * 512);
    EXPECT_EQ(seg0.substr(0, 100 * 512), std::string(100 * 512, '\0'));
    EXPECT_EQ(seg0.substr(100 * 512, 3 * 512), pattern(3, 3));
    EXPECT_EQ(seg0.substr(2046 * 512), pattern(4, 4).substr(0, 1024));
    EXPECT_EQ(fatFile(tmp, img, "/dir/data.1"), pattern(4, 4).substr(1024));
    if (testsupport::haveTool("fsck.fat")) { EXPECT_EQ(testsupport::runTool({"fsck.fat", "-n", img}).status, 0); }

    // read-only over the same volume: nothing written, no file created
    Ref<FileBlockDev> vol = FileBlockDev::create(img, false);
    Ref<LoopbackImageDevice> ro = createLoopbackDevice(Ref<BlockDev>(vol), S("dir/data"), 1 << 20, false);
    ASSERT_TRUE(ro);
    std::string back(512, 'Z');
    EXPECT_EQ(ro->write(0, 1, back.data()), 0u);
    EXPECT_EQ(ro->read(4096, 1, back.data()), 1u);
    EXPECT_EQ(back, std::string(512, '\0'));
    EXPECT_EQ(ro->read(100, 1, back.data()), 1u);
    EXPECT_EQ(back, pattern(3, 3).substr(0, 512));
    ro = nullptr;
    EXPECT_EQ(fatFile(tmp, img, "/dir/data.2"), "<missing>");
    // a volume with neither FAT nor NTFS on it takes no device
    std::string plain = tmp.file("plain.img");
    ASSERT_TRUE(testsupport::writeFile(plain, std::string(1 << 20, '\0')));
    EXPECT_FALSE(createLoopbackDevice(Ref<BlockDev>(FileBlockDev::create(plain, false)), S("x"), 1 << 20, false));
}
