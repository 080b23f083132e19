// A $MFT whose data runs spread over an attribute list grows through it.
#include "WriteChecks.h"

using namespace ntfsfixture;
using namespace writechecks;
using testsupport::runTool;
using testsupport::TempDir;

namespace {

// Small clusters, a full volume, every other file freed and the holes taken
// by new records: $MFT grows in many pieces until its runs leave record 0.
// Then some files go, so that there are clusters but few free records.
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

}  // namespace
