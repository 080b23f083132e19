// A $MFT whose data runs spread over an attribute list grows through it.
#include "WriteChecks.h"
#include "platform/system/Stream.h"

using namespace ntfsfixture;
using namespace writechecks;
using testsupport::runTool;
using testsupport::TempDir;

namespace {

// Small clusters, a full volume, every other file freed and the holes taken
// by new records: $MFT grows in many pieces until its runs leave record 0.
// Then some files go, so that there are clusters but few free records.
// The script with the clusters of that many of the first files freed (every
// other one), their records kept; the directories d0 to d3 made first, while
// the root still has room for them.
std::string holesScript(u32 files);

const char* FRAGMENT_MFT_SCRIPT = R"(set -e
cd "$1"
python3 - <<'PY'
import os
i = 0
try:
    while True:
        with open('a%05d' % i, 'wb') as f: f.write(b'x' * 1000)
        i += 1
except OSError:
    pass
for j in range(0, i, 2):
    os.remove('a%05d' % j)
k = 0
try:
    while True:
        open('b%05d' % k, 'wb').close()
        k += 1
except OSError:
    pass
for j in range(1, 301, 2):
    os.remove('a%05d' % j)
PY
)";

std::string holesScript(u32 files) {
    std::string s = FRAGMENT_MFT_SCRIPT;
    s.insert(s.find("python3"), "mkdir d0 d1 d2 d3\n");
    size_t at = s.find("range(1, 301, 2)");
    s.replace(at, 16, "range(1, " + std::to_string(files + 1) + ", 2)");
    at = s.rfind("os.remove(");
    s.replace(at, 10, "os.truncate(");
    return s.insert(s.find(")", at), ", 0");
}

u64 mftDataSize(const std::string& image) {
    std::string out = runTool({"ntfsinfo", "-f", "-i", "0", image}).output;
    size_t at = out.find("$DATA (0x80) from mft record 0 ");
    at = at == std::string::npos ? at : out.find("Data size:", at);
    return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + 10, nullptr, 10);
}

TEST(MftGrowth, MftWithAnAttributeListGrowsThroughItAndStaysClean) {
    for (const char* t : {"mkntfs", "ntfsls", "ntfscat", "ntfsinfo", "ntfsfix", "ntfsresize"}) REQUIRE_TOOL(t);
    if (!canMount()) GTEST_SKIP() << "no FUSE here";
    TempDir dir;
    std::string image = dir.file("vol.img");
    ASSERT_TRUE(makeFilledVolume(image, dir.file("m"), 8, "M", "", FRAGMENT_MFT_SCRIPT, {"-c", "512"}));
    std::string info = runTool({"ntfsinfo", "-f", "-i", "0", image}).output;
    ASSERT_NE(info.find("$ATTRIBUTE_LIST"), std::string::npos) << "the fixture's $MFT has no attribute list";
    ASSERT_NE(info.find("$DATA (0x80) from mft record 15"), std::string::npos) << info;
    u64 before = mftDataSize(image);
    ASSERT_GT(before, 0u);
    const u32 files = 200;
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        u32 root = openDir(fs, "/");
        ASSERT_NE(root, 0u);
        for (u32 i = 0; i < files; i++)
            ASSERT_EQ(fs->createPath(root, String::create("c" + std::to_string(i)), FileSys::KIND_FILE), 1u) << i;
        ASSERT_TRUE(writeFile(fs, "/", "last.txt", "written after the growth", 100));
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    EXPECT_GT(mftDataSize(image), before);
    expectConsistent(image);
    std::vector<std::string> names = ntfsls(image, "/");
    for (u32 i = 0; i < files; i += 37)
        EXPECT_EQ(std::count(names.begin(), names.end(), "c" + std::to_string(i)), 1) << i;
    EXPECT_EQ(ntfscat(image, "/last.txt"), "written after the growth");
    // And read back through ourselves.
    Ref<FileSys> fs = mountImage(image);
    ASSERT_TRUE(fs);
    std::string got;
    ASSERT_TRUE(readWhole(fs, "/last.txt", got));
    EXPECT_EQ(got, "written after the growth");
    EXPECT_NE(fs->openPath(String::create("/c199"), FileSys::KIND_FILE, false), 0u);
}

// Records of the $MFT's data extents, as ntfsinfo names them.
std::vector<u32> mftExtentRecords(const std::string& image) {
    std::vector<u32> out;
    std::string info = runTool({"ntfsinfo", "-f", "-i", "0", image}).output;
    const std::string key = "$DATA (0x80) from mft record ";
    for (size_t at = info.find(key); at != std::string::npos; at = info.find(key, at + 1))
        out.push_back(u32(std::strtoul(info.c_str() + at + key.size(), nullptr, 10)));
    return out;
}

// Byte offset of $MFT's $BITMAP (its last attribute, one run) on the volume.
u64 mftBitmapOffset(const std::string& image, u32 clusterSize) {
    std::string info = runTool({"ntfsinfo", "-f", "-v", "-i", "0", image}).output;
    size_t at = info.rfind("Runlist:");
    at = at == std::string::npos ? at : info.find("0x0", at + 8);
    if (at == std::string::npos) return 0;
    return std::strtoull(info.c_str() + at + 3, nullptr, 16) * clusterSize;
}

// Records made in the four directories.
void createFiles(const Ref<FileSys>& fs, u32 perDirectory) {
    for (u32 d = 0; d < 4; d++) {
        u32 dh = openDir(fs, "/d" + std::to_string(d));
        ASSERT_NE(dh, 0u);
        for (u32 i = 0; i < perDirectory; i++)
            ASSERT_EQ(fs->createPath(dh, String::create("c" + std::to_string(i)), FileSys::KIND_FILE), 1u) << i;
    }
}

// Emptying more of the fixture's files leaves two-cluster holes between the
// pieces of $MFT and few free records, so that each growth adds runs until
// the record of the last extent is full and the runs go on in a reserved record.
TEST(MftGrowth, FullExtentRecordContinuesInAReservedRecord) {
    for (const char* t : {"mkntfs", "ntfsls", "ntfscat", "ntfsinfo", "ntfsfix", "ntfsresize"}) REQUIRE_TOOL(t);
    if (!canMount()) GTEST_SKIP() << "no FUSE here";
    TempDir dir;
    std::string image = dir.file("vol.img");
    ASSERT_TRUE(makeFilledVolume(image, dir.file("m"), 12, "M", "", holesScript(3600), {"-c", "512"}));
    std::vector<u32> before = mftExtentRecords(image);
    ASSERT_EQ(before, (std::vector<u32>{0, 15}));
    u64 sizeBefore = mftDataSize(image);
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        createFiles(fs, 600);
        ASSERT_TRUE(writeFile(fs, "/d3", "last.txt", "written after the new extent", 100));
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    std::vector<u32> after = mftExtentRecords(image);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2], 17u) << "the first free reserved record";
    EXPECT_GT(mftDataSize(image), sizeBefore);
    expectConsistent(image);
    for (u32 d = 0; d < 4; d++) {
        std::vector<std::string> names = ntfsls(image, "/d" + std::to_string(d));
        EXPECT_EQ(names.size(), d == 3 ? 601u : 600u) << d;
        EXPECT_EQ(std::count(names.begin(), names.end(), "c599"), 1) << d;
    }
    EXPECT_EQ(ntfscat(image, "/d3/last.txt"), "written after the new extent");
    // Mounted again, $MFT is read through the new extent and grows on past it.
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        std::string got;
        ASSERT_TRUE(readWhole(fs, "/d3/last.txt", got));
        EXPECT_EQ(got, "written after the new extent");
        u32 d0 = openDir(fs, "/d0");
        for (u32 i = 0; i < 200; i++)
            ASSERT_EQ(fs->createPath(d0, String::create("e" + std::to_string(i)), FileSys::KIND_FILE), 1u) << i;
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    std::vector<u32> later = mftExtentRecords(image);
    ASSERT_GE(later.size(), 3u);
    EXPECT_EQ(later[2], 17u);
    for (size_t i = 2; i < later.size(); i++) EXPECT_TRUE(later[i] >= 16 && later[i] < 24) << later[i];
    expectConsistent(image);
    EXPECT_EQ(ntfsls(image, "/d0").size(), 800u);
}

// With every reserved record taken, $MFT could stop growing in the middle of
// an image: the volume is refused for writing at once and read as before.
TEST(MftGrowth, NoReservedRecordRefusesWriting) {
    for (const char* t : {"mkntfs", "ntfsinfo", "ntfscat"}) REQUIRE_TOOL(t);
    if (!canMount()) GTEST_SKIP() << "no FUSE here";
    TempDir dir;
    std::string image = dir.file("vol.img");
    ASSERT_TRUE(makeFilledVolume(image, dir.file("m"), 8, "M", "",
                                 std::string(FRAGMENT_MFT_SCRIPT) + "echo kept > \"$1/kept.txt\"\n", {"-c", "512"}));
    ASSERT_EQ(mftExtentRecords(image).size(), 2u);
    u64 bitmap = mftBitmapOffset(image, 512);
    ASSERT_NE(bitmap, 0u);
    u8 reserved = 0xFF;  // records 16 to 23
    ASSERT_TRUE(testsupport::writeAt(image, bitmap + 2, &reserved, 1));
    std::string bytes = testsupport::readFile(image);
    Ref<MemOutStrm> log = MemOutStrm::create();
    Debug::setOut(log);
    Ref<FileSys> writable = mountImage(image, true);
    Ref<FileSys> readable = mountImage(image);
    Debug::setOut(nullptr);
    EXPECT_FALSE(writable);
    EXPECT_NE(log->text().find("ntfsdrv: the MFT has no record left for its next extent: not mounted writable"),
              std::string::npos)
        << log->text();
    ASSERT_TRUE(readable);
    std::string got;
    EXPECT_TRUE(readWhole(readable, "/kept.txt", got));
    EXPECT_EQ(got, "kept\n");
    EXPECT_TRUE(testsupport::readFile(image) == bytes) << "nothing written";
}

}  // namespace
