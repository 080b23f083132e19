// Files far larger than the volume, made by growing them with gaps: sizes
// past 4 GiB, data around the 4 GiB mark, and cutting back to nothing.
#include "WriteChecks.h"

using namespace ntfsfixture;
using namespace writechecks;
using testsupport::runTool;
using testsupport::TempDir;

namespace {

constexpr u64 GIB = 1ull << 30;

class LargeFile : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* t : {"mkntfs", "ntfsinfo", "ntfsfix", "ntfsresize", "fls", "istat"}) REQUIRE_TOOL(t);
        image = dir.file("vol.img");
        ASSERT_TRUE(makeVolume(image, 64, "L"));
    }
    std::string istat(const std::string& path) {
        std::map<std::string, std::string> listed = flsPaths(image);
        if (!listed.count(path)) return "";
        return runTool({"istat", "-f", "ntfs", image, listed[path]}).output;
    }
    TempDir dir;
    std::string image;
};

TEST_F(LargeFile, FiveGibibytesWrittenAroundZeroFourGibibytesAndTheEnd) {
    const u64 size = 5 * GIB;
    const std::vector<std::pair<u64, std::string>> pieces = {
        {0, pattern(70000, 1)}, {4 * GIB - 3000, pattern(9000, 2)}, {size - 65536, pattern(65536, 3)}};
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        u64 freeBefore = fs->capacity(FileSys::VOLUME) - fs->size(FileSys::VOLUME);
        ASSERT_EQ(fs->createPath(openDir(fs, "/"), String::create("big.bin"), FileSys::KIND_FILE), 1u);
        u32 h = fs->openPath(String::create("/big.bin"), FileSys::KIND_FILE, true);
        ASSERT_NE(h, 0u);
        // The whole size comes back: 4 GiB and more are not confused with failure.
        EXPECT_EQ(fs->setSize(h, size), size);
        EXPECT_EQ(fs->size(h), size);
        for (const auto& [pos, data] : pieces)
            EXPECT_EQ(fs->write(h, data.data(), pos, u32(data.size())), data.size()) << pos;
        // Each piece with the zeros of the gaps on both sides.
        for (const auto& [pos, data] : pieces) {
            u64 from = pos >= 4096 ? pos - 4096 : 0, to = std::min(size, pos + data.size() + 4096);
            std::string want = std::string(pos - from, '\0') + data + std::string(to - pos - data.size(), '\0');
            std::string back(to - from, '\1');
            EXPECT_EQ(fs->read(h, back.data(), from, u32(back.size())), back.size()) << pos;
            EXPECT_TRUE(back == want) << pos;
        }
        fs->close(h);
        u64 freeAfter = fs->capacity(FileSys::VOLUME) - fs->size(FileSys::VOLUME);
        // Only the clusters written to are held, not 5 GiB.
        EXPECT_LT(freeBefore - freeAfter, 4u << 20);
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expectConsistent(image);
    std::string info = runTool({"ntfsinfo", "-f", "-F", "/big.bin", image}).output;
    EXPECT_NE(info.find("Data size:\t\t 5368709120 (0x140000000)"), std::string::npos) << info;
    EXPECT_NE(info.find("SPARSE_FILE"), std::string::npos) << info;
    // sleuthkit lists it (its istat refuses a sparse run longer than the volume).
    EXPECT_EQ(flsPaths(image).count("big.bin"), 1u);
    // The pieces as ntfs-3g reads them, when it can mount here.
    if (!canMount()) return;
    std::string out = dir.file("pieces");
    std::string script = "for p in";
    for (const auto& [pos, data] : pieces) script += " " + std::to_string(pos) + ":" + std::to_string(data.size());
    script +=
        "; do dd if=\"$1/big.bin\" iflag=skip_bytes,count_bytes skip=${p%:*} count=${p#*:} bs=65536 "
        "status=none >> " +
        out + " || exit 1; done";
    ASSERT_TRUE(withMount(image, dir.file("m"), "ro", script));
    EXPECT_TRUE(testsupport::readFile(out) == pieces[0].second + pieces[1].second + pieces[2].second);
}

TEST_F(LargeFile, CuttingToZeroIsToldApartFromFailure) {
    std::string data = pattern(3 << 20, 9);
    u64 kept = 0;
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        ASSERT_TRUE(writeFile(fs, "/", "cut.bin", data, 1 << 20));
        u64 usedBefore = fs->size(FileSys::VOLUME);
        u32 h = fs->openPath(String::create("/cut.bin"), FileSys::KIND_FILE, true);
        // 0 answers a request for 0 on success; the size tells it from a failure.
        EXPECT_EQ(fs->setSize(h, 0), 0u);
        EXPECT_EQ(fs->size(h), 0u);
        // Its clusters go, but for the one a non-resident stream keeps.
        EXPECT_GE(usedBefore - fs->size(FileSys::VOLUME), (3u << 20) - 4096);
        fs->close(h);
        // Growths too small to be sparse, until the volume is full: the
        // failing one answers 0 and leaves size and clusters as they were.
        ASSERT_EQ(fs->createPath(openDir(fs, "/"), String::create("grow.bin"), FileSys::KIND_FILE), 1u);
        h = fs->openPath(String::create("/grow.bin"), FileSys::KIND_FILE, true);
        u64 step = 15u << 20, used = 0;
        while (kept < (1ull << 30)) {
            used = fs->size(FileSys::VOLUME);
            u64 got = fs->setSize(h, kept + step);
            if (got == 0) break;
            ASSERT_EQ(got, kept + step);
            kept = got;
        }
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, 64u << 20);
        EXPECT_EQ(fs->size(h), kept);
        EXPECT_EQ(fs->size(FileSys::VOLUME), used);
        fs->close(h);
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    {
        // Read-only: refused, nothing changes.
        Ref<FileSys> fs = mountImage(image, false);
        ASSERT_TRUE(fs);
        u32 h = fs->openPath(String::create("/grow.bin"), FileSys::KIND_FILE, true);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(fs->setSize(h, 0), 0u);
        EXPECT_EQ(fs->size(h), kept);
    }
    expectConsistent(image);
    EXPECT_NE(istat("cut.bin").find("size: 0"), std::string::npos);
    EXPECT_NE(istat("grow.bin").find("size: " + std::to_string(kept)), std::string::npos);
    EXPECT_EQ(ntfscat(image, "/cut.bin"), "");
}

}  // namespace
