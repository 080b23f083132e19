// Damaged volumes: refused geometries, damaged records, run lists and index
// nodes give an error and a log line, never a crash or a hang.
#include <gtest/gtest.h>
#include <functional>
#include "NtfsFixture.h"
#include "ntfsdrv/RecordHeader.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "platform/system/Stream.h"
#include "platform/textio/StdIO.h"

using namespace ntfsfixture;
using testsupport::runTool;
using testsupport::TempDir;

namespace {

// A volume with a few files copied in by ntfscp: enough names in the root
// for index blocks.
class DamagedVolume : public ::testing::Test {
protected:
    // Runs once for the suite: the image is built with the tools and then held in bytes, which the
    // tests change only as copies. A failed step leaves made false and ends the copying loop.
    static void SetUpTestSuite() {
        dir = new TempDir();
        image = dir->file("v.img");
        made = makeVolume(image, 8, "DAMAGE") && testsupport::writeFile(dir->file("s.txt"), std::string(9000, 's'));
        for (int i = 0; made && i < 40; i++)
            made = runTool({"ntfscp", image, dir->file("s.txt"), "a_file_with_a_rather_long_name_" + std::to_string(i)})
                       .status == 0;
        bytes = testsupport::readFile(image);
        std::string info = runTool({"ntfsinfo", "-m", image}).output;
        const std::string label = "LCN of Data Attribute for FILE_MFT: ";
        size_t at = info.find(label);
        // The LCN counts clusters of 4096 bytes, so LCN 4 would give offset 16384. Without the
        // label mftOffset stays 0, which SetUp refuses.
        if (at != std::string::npos) mftOffset = std::stoull(info.substr(at + label.size())) * 4096;
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
        // The tools are checked before made, because a missing tool also leaves made false.
        REQUIRE_TOOL("mkntfs");
        REQUIRE_TOOL("ntfscp");
        REQUIRE_TOOL("ntfsinfo");
        ASSERT_TRUE(made);
        ASSERT_NE(mftOffset, 0u);
        // A new log for each test, so a message found in it comes from that test's own mounts.
        log = MemOutStrm::create();
        Debug::setOut(log);
    }
    void TearDown() override { Debug::setOut(nullptr); }

    // The volume's bytes after a change, mounted from memory.
    Ref<FileSys> mountChanged(const std::function<void(std::string&)>& change, u64 extraBlocks = 0) {
        // Working on a copy keeps the tests independent of each other and of their order.
        std::string b = bytes;
        change(b);
        // The device is counted in blocks of 512 bytes: the 8 MiB image gives 16384, and
        // extraBlocks lengthens the device without touching the image.
        Ref<MemBlockDev> dev = MemBlockDev::create(b.size() / 512 + extraBlocks);
        Mem::copy(b.data(), dev->data(), b.size());
        return NTFileSystem::create(dev, false);
    }
    // Records are 1024 bytes and taken as contiguous from mftOffset, so record 5 starts 5120 bytes
    // in.
    static u64 record(u32 n) { return mftOffset + u64(n) * 1024; }
    static u32 inodeOf(const std::string& path) {
        std::string info = runTool({"ntfsinfo", "-F", path, image}).output;
        size_t at = info.find("Dumping Inode ");
        // 14 is the length of the label; stoul stops at the first character after the digits. 0
        // stands for not found.
        return at == std::string::npos ? 0 : u32(std::stoul(info.substr(at + 14)));
    }
    // Offset of the first attribute of the type in a record of the image.
    static u64 attribute(const std::string& b, u32 n, u32 type) {
        u64 r = record(n);
        // The record's field at 0x14 gives its first attribute, and the length at +4 of each
        // attribute leads to the next until the end mark 0xFFFFFFFF. 0 means that the type is
        // absent.
        u64 pos = r + getLE16(&b[r + 0x14]);
        while (getLE32(&b[pos]) != type && getLE32(&b[pos]) != 0xFFFFFFFF) pos += getLE32(&b[pos + 4]);
        return getLE32(&b[pos]) == type ? pos : 0;
    }

    static TempDir* dir;
    static std::string image, bytes;
    static bool made;
    static u64 mftOffset;
    Ref<MemOutStrm> log;
};

TempDir* DamagedVolume::dir;
std::string DamagedVolume::image, DamagedVolume::bytes;
bool DamagedVolume::made = false;
u64 DamagedVolume::mftOffset = 0;

TEST_F(DamagedVolume, BootSectorGeometry) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        u64 extraBlocks;
        bool mounts;
    } cases[] = {
        {"as made", [](std::string&) {}, 0, true},
        {"520 bytes per sector", [](std::string& b) { putLE16(&b[0x0B], 520); }, 0, false},
        {"0 sectors per cluster", [](std::string& b) { b[0x0D] = 0; }, 0, false},
        {"128 KiB clusters",
         [](std::string& b) {
             // 4096 bytes times 32 sectors makes 131072 bytes per cluster.
             putLE16(&b[0x0B], 4096);
             b[0x0D] = 32;
         },
         0, false},
        {"sectors = device blocks", [](std::string& b) { putLE64(&b[0x28], b.size() / 512); }, 0, true},
        {"one sector more than the device", [](std::string& b) { putLE64(&b[0x28], b.size() / 512 + 1); }, 0, false},
        {"MFT at cluster 0", [](std::string& b) { putLE64(&b[0x30], 0); }, 0, false},
        {"mirror beyond the device", [](std::string& b) { putLE64(&b[0x38], 1u << 30); }, 0, false},
        {"no record size", [](std::string& b) { b[0x40] = 0; }, 0, false},
        {"not NTFS", [](std::string& b) { Mem::zero(&b[0], 512); }, 0, false},
    };
    // Every row is applied to a fresh copy of the image, so changes do not add up; the text names
    // the row that fails.
    for (const Case& c : cases) EXPECT_EQ(bool(mountChanged(c.change, c.extraBlocks)), c.mounts) << c.what;
}

TEST_F(DamagedVolume, DamagedMftRecordZeroRefusesTheMount) {
    // Bytes 510 and 511 end the record's first sector and must match its update sequence number;
    // flipping bits there makes the fixup check fail.
    EXPECT_FALSE(mountChanged([](std::string& b) { b[record(0) + 510] ^= 0x55; }));
    EXPECT_NE(log->text().find("ntfsdrv: first MFT record is damaged"), std::string::npos);
}

TEST_F(DamagedVolume, DamagedFileRecord) {
    u32 n = inodeOf("/a_file_with_a_rather_long_name_7");
    // Records below 24 are reserved for the system, so this also catches the 0 of a failed lookup.
    ASSERT_GE(n, 24u);
    // Offset 1022 is the end of the record's second sector: the header in the first sector stays
    // intact, and only the fixup check can tell the damage.
    Ref<FileSys> fs = mountChanged([n](std::string& b) { b[record(n) + 1022] ^= 0x55; });
    ASSERT_TRUE(fs);
    // Listed from its directory, but not readable.
    EXPECT_EQ(listDir(fs, "/").size(), 40u);
    // Opening still succeeds; the damage shows as a read of 0 bytes and as null extents.
    u32 h = fs->openPath(String::create("/a_file_with_a_rather_long_name_7"), FileSys::KIND_FILE, false);
    ASSERT_NE(h, 0u);
    char buf[16];
    EXPECT_EQ(fs->read(h, buf, 0, sizeof buf), 0u);
    EXPECT_FALSE(fs->extents(h));
    EXPECT_NE(log->text().find("ntfsdrv: record " + std::to_string(n) + " is damaged"), std::string::npos);
    std::string other;
    // The damage must stay confined to one file: its neighbour still reads in full.
    EXPECT_TRUE(readWhole(fs, "/a_file_with_a_rather_long_name_8", other));
    EXPECT_EQ(other, std::string(9000, 's'));
}

TEST_F(DamagedVolume, RunOutsideTheVolume) {
    u32 n = inodeOf("/a_file_with_a_rather_long_name_3");
    Ref<FileSys> fs = mountChanged([n](std::string& b) {
        // 0x80 is $DATA. At 9000 bytes the file cannot fit in its record, so the attribute is
        // non-resident and its field at 0x20 leads to the run list.
        u64 a = attribute(b, n, 0x80);
        ASSERT_NE(a, 0u);
        u64 pairs = a + getLE16(&b[a + 0x20]);
        // The first byte of a run holds the size of its length field in the low half and of its
        // cluster offset in the high half. With 0x21, one length byte is skipped and two offset
        // bytes become 0x7F7F, cluster 32639 of a volume of 2048. The top bit stays clear, so the
        // offset is positive.
        u32 lenBytes = u8(b[pairs]) & 0x0F, offBytes = u8(b[pairs]) >> 4;
        for (u32 i = 0; i < offBytes; i++) b[pairs + 1 + lenBytes + i] = 0x7F;
    });
    ASSERT_TRUE(fs);
    u32 h = fs->openPath(String::create("/a_file_with_a_rather_long_name_3"), FileSys::KIND_FILE, false);
    ASSERT_NE(h, 0u);
    char buf[16];
    EXPECT_EQ(fs->read(h, buf, 0, sizeof buf), 0u);
    EXPECT_NE(log->text().find("ntfsdrv: run outside the volume"), std::string::npos);
}

TEST_F(DamagedVolume, IndexEntryOfLengthZero) {
    Ref<FileSys> fs = mountChanged([](std::string& b) {
        // Record 5 is the root directory and 0x90 its $INDEX_ROOT. The index header lies 0x10 into
        // the value, its first field leads to the first entry, and the entry's length is at +8. A
        // walk that trusted a length of 0 would never leave that entry.
        u64 a = attribute(b, 5, 0x90);
        ASSERT_NE(a, 0u);
        u64 header = a + getLE16(&b[a + 0x14]) + 0x10;
        putLE16(&b[header + getLE32(&b[header]) + 8], 0);
    });
    ASSERT_TRUE(fs);
    EXPECT_TRUE(listDir(fs, "/").empty());
    EXPECT_EQ(fs->openPath(String::create("/a_file_with_a_rather_long_name_1"), FileSys::KIND_FILE, false), 0u);
    EXPECT_NE(log->text().find("ntfsdrv: index entry of length 0 at offset "), std::string::npos);
}

// An index block whose end entry points back to the block itself.
TEST_F(DamagedVolume, IndexBlockLoop) {
    std::string info = runTool({"ntfsinfo", "-v", "-i", "5", image}).output;
    size_t at = info.find("Dumping attribute $INDEX_ALLOCATION");
    ASSERT_NE(at, std::string::npos) << "the root has no index blocks";
    unsigned long long vcn, lcn, len;
    size_t run = info.find("0x", info.find("Runlist", at));
    // %llx accepts a 0x prefix of its own, so only the first one is spelled out. The three numbers
    // are the first run of the root's index blocks.
    ASSERT_EQ(sscanf(info.c_str() + run, "0x%llx %llx %llx", &vcn, &lcn, &len), 3);
    Ref<FileSys> fs = mountChanged([lcn](std::string& b) {
        u8* block = reinterpret_cast<u8*>(&b[lcn * 4096]);
        // The fixups are undone before the edit and stored again after it; otherwise the block
        // would be refused as damaged before the loop was met.
        ASSERT_TRUE(applyFixups(block, 4096));
        u32 header = 0x18, pos = header + getLE32(block + header), total = getLE32(block + header + 4);
        while (!(getLE16(block + pos + 12) & 2)) pos += getLE16(block + pos + 8);
        // The end entry grows by 8 bytes for a child pointer, which must fit in the space
        // allocated to the node.
        ASSERT_LE(total + 8, getLE32(block + header + 8));
        // The end entry becomes 24 bytes long with flags 3, that is, last entry (2) with a child
        // node (1). The child's number takes its final 8 bytes and is copied from the block's own
        // number at 0x10.
        putLE16(block + pos + 8, 24);
        putLE16(block + pos + 12, 3);
        putLE64(block + pos + 16, getLE64(block + 0x10));
        putLE32(block + header + 4, total + 8);
        storeFixups(block, 4096);
    });
    ASSERT_TRUE(fs);
    std::vector<std::string> names = listDir(fs, "/");
    // Names met outside the repeated visit are kept, while a walk that kept going round would
    // exceed 40.
    EXPECT_LE(names.size(), 40u);
    EXPECT_FALSE(names.empty());
    EXPECT_EQ(fs->openPath(String::create("/zzz"), FileSys::KIND_FILE, false), 0u);
    EXPECT_NE(log->text().find("ntfsdrv: index loop at block"), std::string::npos);
}

}  // namespace
