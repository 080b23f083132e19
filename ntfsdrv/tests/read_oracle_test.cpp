// The driver reads volumes made by mkntfs and ntfs-3g as ntfsls, ntfscat and
// ntfsinfo see them.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <memory>
#include "NtfsFixture.h"
#include "ntfsdrv/NtfsTime.h"

using namespace ntfsfixture;
using testsupport::runTool;
using testsupport::TempDir;

namespace {

// The script runs inside the mounted volume, and set -e ends it at the first command that fails. C
// gets its attribute before its files are written, because new files inherit compression from
// their directory; set later, z.bin would be stored plain. z.bin mixes text that compresses,
// random bytes, zeros and a repeating ramp: 160000 + 3000 + 70000 + 76800 = 309800 bytes. stat
// comes last, so that its free count includes all the files, and writes beside the mount point,
// not into the volume.
const char* FIXTURE_SCRIPT = R"(set -e
cd "$1"
mkdir -p D1/D2 C
echo hello > hello.txt
head -c 300000 /dev/urandom > big.bin
for i in $(seq 1 300); do echo "file $i" > D1/file_with_a_long_name_$i.txt; done
echo deep > D1/D2/deep.txt
python3 - <<'PY'
import os
os.setxattr('C', 'system.ntfs_attrib_be', bytes([0, 0, 8, 0]))
open('C/z.bin', 'wb').write(b'abcdefgh' * 20000 + os.urandom(3000) + b'\0' * 70000 + bytes(range(256)) * 300)
open('C/small.txt', 'wb').write(b'tiny')
PY
truncate -s 10M D1/sparse.bin
printf 'in the middle' | dd of=D1/sparse.bin bs=1 seek=5000000 conv=notrunc status=none
touch -d '2021-03-04 05:06:07 UTC' hello.txt
truncate -s 5G huge.bin
stat -f -c '%S %b %f' . > ../statfs.txt
)";

// Fills a small volume with small files, frees every other one and writes a
// file into the holes: many runs, spread by an attribute list over records.
const char* FRAGMENT_SCRIPT = R"(set -e
cd "$1"
python3 - <<'PY'
import os
os.mkdir('Fill')
n = 0
try:
    while True:
        with open('Fill/f%d' % n, 'wb') as f:
            f.write(b'x' * 2048)
        n += 1
except OSError:
    pass
for j in range(0, n, 2):
    os.remove('Fill/f%d' % j)
os.sync()
try:
    with open('frag.bin', 'wb') as f:
        f.write(os.urandom(3 * 1024 * 1024))
except OSError:
    pass
PY
)";

// Two images are built once and shared by the whole suite, since filling them through a mount is
// slow. The tests must therefore leave them unchanged: each mounts its image anew without asking
// for write access. A new file in the script can change the expected counts, such as the 302
// entries of D1: 300 numbered files, D2 and sparse.bin.
class MountedFixture : public ::testing::Test {
protected:
    // Failures are kept in made and fragMade, for SetUp and the tests to report. Each chain stops
    // at its first false, so nothing is made where mounting is impossible, and the second image is
    // tried only after the first succeeded. Both use the mount point m, one after the other.
    static void SetUpTestSuite() {
        dir = std::make_unique<TempDir>();
        image = dir->file("vol.img");
        made = canMount() && makeVolume(image, 64, "FIXTURE") &&
               withMount(image, dir->file("m"), "compression", FIXTURE_SCRIPT);
        fragImage = dir->file("frag.img");
        // Clusters of 1024 bytes make each 2048-byte filler file two clusters long, so that
        // removing every other one leaves small holes. FragmentedFileWithAttributeList divides by
        // the same 1024; change both together.
        fragMade = made && makeVolume(fragImage, 8, "FRAG", {"-c", "1024"}) &&
                   withMount(fragImage, dir->file("m"), "", FRAGMENT_SCRIPT);
    }
    static void TearDownTestSuite() { dir.reset(); }
    void SetUp() override {
        REQUIRE_TOOL("mkntfs");
        REQUIRE_TOOL("ntfsls");
        REQUIRE_TOOL("ntfscat");
        // The skip returns before made is looked at. Without FUSE made is false too, and would
        // turn a skip into a failure. Where mounting works, a volume that could not be made is a
        // real failure. fragMade is left to the one test that needs it.
        if (!canMount()) GTEST_SKIP() << "no /dev/fuse: ntfs-3g cannot mount here";
        ASSERT_TRUE(made) << "fixture volume could not be made";
    }

    static std::unique_ptr<TempDir> dir;
    static std::string image, fragImage;
    static bool made, fragMade;
};

std::unique_ptr<TempDir> MountedFixture::dir;
std::string MountedFixture::image, MountedFixture::fragImage;
bool MountedFixture::made = false, MountedFixture::fragMade = false;

TEST_F(MountedFixture, ListingsEqualNtfsls) {
    Ref<FileSys> fs = mountImage(image);
    ASSERT_TRUE(fs);
    for (const char* path : {"/", "/D1", "/D1/D2", "/C"}) {
        std::vector<std::string> ours = listDir(fs, path), theirs = ntfsls(image, path);
        // Two empty lists would be equal and prove nothing.
        EXPECT_FALSE(ours.empty()) << path;
        // ntfsls walks index blocks in their order on disk, the driver in name order.
        std::vector<std::string> sorted = ours;
        // The order check must come before ours is sorted below. Ignoring case matters: by plain
        // bytes C and D1 would stand before big.bin, while the directory keeps big.bin first.
        std::sort(sorted.begin(), sorted.end(),
                  [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
        EXPECT_EQ(ours, sorted) << path;
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs) << path;
    }
    // 300 names do not fit the index root: the listing came from index blocks.
    EXPECT_EQ(listDir(fs, "/D1").size(), 302u);
}

TEST_F(MountedFixture, ContentsEqualNtfscat) {
    Ref<FileSys> fs = mountImage(image);
    ASSERT_TRUE(fs);
    // Resident, non-resident, compressed, sparse, a name found through index blocks.
    for (const char* path : {"/hello.txt", "/big.bin", "/C/z.bin", "/C/small.txt", "/D1/sparse.bin",
                             "/D1/file_with_a_long_name_277.txt", "/D1/D2/deep.txt"}) {
        std::string ours;
        ASSERT_TRUE(readWhole(fs, path, ours, 10000)) << path;
        std::string theirs = ntfscat(image, path);
        EXPECT_EQ(ours.size(), theirs.size()) << path;
        // Compared as a bool so that a mismatch does not print both contents; sparse.bin alone is
        // 10 MiB.
        EXPECT_TRUE(ours == theirs) << path;
    }
}

TEST_F(MountedFixture, ReadsAtAnyOffset) {
    Ref<FileSys> fs = mountImage(image);
    ASSERT_TRUE(fs);
    std::string whole = ntfscat(image, "/C/z.bin");
    u32 h = fs->openPath(String::create("/C/z.bin"), FileSys::KIND_FILE, false);
    ASSERT_NE(h, 0u);
    // Pieces that start inside a cluster and inside a compression unit and cross both.
    for (u64 at : {u64(1), u64(4095), u64(65535), u64(70000), u64(whole.size() - 7)}) {
        std::string piece(9000, '\0');
        u32 got = fs->read(h, &piece[0], at, 9000);
        // What the file still holds from this offset: at the last one, 309793, min(9000, 7) = 7.
        // The read may report more than that, so got is checked from below and just the first want
        // bytes are compared.
        u64 want = std::min<u64>(9000, whole.size() - at);
        ASSERT_GE(got, want) << at;
        EXPECT_EQ(piece.substr(0, want), whole.substr(at, want)) << at;
    }
    // A resident file: 100 bytes asked 2 bytes before its end give 2.
    u32 r = fs->openPath(String::create("/hello.txt"), FileSys::KIND_FILE, false);
    char buf[100];
    // The file is "hello" and a newline, 6 bytes: from 4 there are 2 left, and a read that starts
    // right at the end gives 0.
    EXPECT_EQ(fs->read(r, buf, 4, 100), 2u);
    EXPECT_EQ(fs->read(r, buf, 6, 100), 0u);
}

TEST_F(MountedFixture, FragmentedFileWithAttributeList) {
    ASSERT_TRUE(fragMade);
    std::string info = runTool({"ntfsinfo", "-v", "-F", "/frag.bin", fragImage}).output;
    // Checks the premise first: without an attribute list the rest would pass without testing how
    // runs are gathered from several records.
    ASSERT_NE(info.find("$ATTRIBUTE_LIST"), std::string::npos) << "fixture lacks an attribute list";
    Ref<FileSys> fs = mountImage(fragImage);
    ASSERT_TRUE(fs);
    std::string ours;
    ASSERT_TRUE(readWhole(fs, "/frag.bin", ours));
    std::string theirs = ntfscat(fragImage, "/frag.bin");
    // The script tolerates a full volume, so the file may end short of 3 MiB; it must still be
    // large enough to be fragmented.
    ASSERT_GT(theirs.size(), 100000u);
    EXPECT_TRUE(ours == theirs);

    // The extents are the runs that ntfsinfo prints for $DATA, in order.
    std::vector<std::string> expected;
    std::istringstream lines(info);
    std::string line;
    bool inData = false;
    while (std::getline(lines, line)) {
        // Each attribute header switches the flag, so runs of other non-resident attributes are
        // left out, and $DATA is picked up again for every further piece that the attribute list
        // adds.
        if (line.find("Dumping attribute") != std::string::npos) inData = line.find("$DATA") != std::string::npos;
        unsigned long long vcn, lcn, len;
        // Lines without three hex numbers are passed over. A line " 0x0 0x1f4 0x2" becomes "0 500
        // 2": file cluster, disk cluster, length.
        if (inData && sscanf(line.c_str(), " 0x%llx 0x%llx 0x%llx", &vcn, &lcn, &len) == 3)
            expected.push_back(std::to_string(vcn) + " " + std::to_string(lcn) + " " + std::to_string(len));
    }
    u32 h = fs->openPath(String::create("/frag.bin"), FileSys::KIND_FILE, false);
    Ref<ExtentIter> it = fs->extents(h);
    ASSERT_TRUE(it);
    // The iterator stands before the first run until next is called, and all ones mean no run.
    // After the last run length gives the same mark.
    EXPECT_EQ(it->diskOffset(), ~u64(0));
    std::vector<std::string> runs;
    // The iterator counts in bytes, ntfsinfo in clusters: file offset 2048 is cluster 2.
    const u64 cs = 1024;
    while (it->next(0))
        runs.push_back(std::to_string(it->fileOffset() / cs) + " " + std::to_string(it->diskOffset() / cs) + " " +
                       std::to_string(it->length() / cs));
    EXPECT_EQ(it->length(), ~u64(0));
    EXPECT_GT(runs.size(), 50u);
    EXPECT_EQ(runs, expected);
}

TEST_F(MountedFixture, VolumeFactsAsTheToolsShowThem) {
    Ref<FileSys> fs = mountImage(image);
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->volumeLabel()->str(), "FIXTURE");
    std::string info = runTool({"ntfsinfo", "-f", "-m", image}).output;
    // Reads the number after the label; stoull skips blanks and stops at the first character that
    // is no digit. A missing label gives 0, which the assertion on clusters catches.
    auto field = [&](const char* label) {
        size_t at = info.find(label);
        return at == std::string::npos ? 0ull : std::stoull(info.substr(at + std::string(label).size()));
    };
    u64 clusterSize = field("Cluster Size: "), clusters = field("Volume Size in Clusters: ");
    ASSERT_GT(clusters, 0u);
    u32 v = fs->openPath(nullptr, FileSys::KIND_VOLUME, false);
    EXPECT_EQ(v, FileSys::VOLUME);
    EXPECT_EQ(fs->kind(v), FileSys::KIND_VOLUME);
    EXPECT_EQ(fs->capacity(v), clusterSize * clusters);
    // Used bytes as the mounted ntfs-3g reported them: (blocks - free) x block size.
    u64 bsize = 0, blocks = 0, freeBlocks = 0;
    // The order is that of the stat format: block size, total blocks, free blocks. The zeros stay
    // if the file is absent, and the next line then fails.
    std::istringstream(testsupport::readFile(dir->file("statfs.txt"))) >> bsize >> blocks >> freeBlocks;
    ASSERT_GT(blocks, 0u);
    EXPECT_EQ(fs->size(v), (blocks - freeBlocks) * bsize);
    EXPECT_TRUE(fs->flush(v));
    EXPECT_FALSE(fs->isDirty());
    fs->close(v);
    // The volume's handle is a constant and outlives close.
    EXPECT_EQ(fs->kind(v), FileSys::KIND_VOLUME);
}

TEST_F(MountedFixture, ItemsAndTimes) {
    Ref<FileSys> fs = mountImage(image);
    ASSERT_TRUE(fs);
    u32 h = fs->openPath(String::create("/hello.txt"), FileSys::KIND_FILE, false);
    // The expected numbers depend on the order of opens in this test: hello.txt takes 101,
    // huge.bin 102 and D2 103, so 102 is not given out again at once after its close. An open
    // added in between shifts them.
    ASSERT_EQ(h, 101u);
    Ref<ItemInfo> item = fs->itemInfo(h);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name()->str(), "hello.txt");
    EXPECT_EQ(item->kind(), FileSys::KIND_FILE);
    EXPECT_EQ(item->size(), 6u);
    EXPECT_EQ(fs->size(h), 6u);
    Ref<NTDateTime> t = NTDateTime::create();
    t->setDate(2021, 3, 4);
    t->setTime(5, 6, 7);
    // The script's touch used UTC, so the item's time must be in UTC whatever the zone of the
    // machine.
    EXPECT_EQ(item->modificationTime(), t->value());
    // Sizes above 4 GiB are reported whole.
    u32 huge = fs->openPath(String::create("/huge.bin"), FileSys::KIND_FILE, false);
    // 5 GiB needs more than 32 bits; cut to 32 it would read as 1 GiB.
    EXPECT_EQ(fs->size(huge), 5ull << 30);
    EXPECT_EQ(fs->itemInfo(huge)->size(), 5ull << 30);
    char tail[8];
    EXPECT_EQ(fs->read(huge, tail, (5ull << 30) - 4, 8), 4u);
    fs->close(huge);
    // Names compare without regard to case; kinds must match the mode.
    EXPECT_EQ(fs->openPath(String::create("/HELLO.TXT"), FileSys::KIND_FILE, false), h);
    EXPECT_EQ(fs->openPath(String::create("/hello.txt"), FileSys::KIND_DIRECTORY, false), 0u);
    u32 d = fs->openPath(String::create("/D1/D2/"), FileSys::KIND_DIRECTORY, false);
    EXPECT_EQ(d, 103u);
    EXPECT_EQ(fs->kind(d), FileSys::KIND_DIRECTORY);
    EXPECT_EQ(fs->openPath(String::create("/D1/D2"), FileSys::KIND_DIRECTORY, false), d);
    EXPECT_EQ(fs->entryCount(h), 0u);
    // D2 holds one entry, so index 1 is just past the end and gives null.
    EXPECT_FALSE(fs->entry(d, 1));
    EXPECT_EQ(fs->entry(d, 0)->name()->str(), "deep.txt");
    // childHandle finds only children that are already open.
    u32 root = fs->openPath(String::create("/"), FileSys::KIND_FILE, false);
    // The root opens as a directory even when a file is asked for, unlike hello.txt above, whose
    // kind had to match.
    EXPECT_EQ(fs->kind(root), FileSys::KIND_DIRECTORY);
    EXPECT_EQ(fs->childHandle(root, String::create("hello.txt")), h);
    EXPECT_EQ(fs->childHandle(root, String::create("big.bin")), 0u);
    EXPECT_EQ(fs->itemInfo(root)->kind(), FileSys::KIND_DIRECTORY);
    EXPECT_FALSE(fs->flush(h));
    EXPECT_EQ(fs->setAttribute(h, String::create("readonly"), "\1", 1), FileSys::NOT_OFFERED);
    EXPECT_EQ(fs->setAttribute(999, String::create("hidden"), "\1", 1), FileSys::NOT_OPEN);
    // Missing names, empty components and a short path without a slash.
    for (const char* p : {"/nothere", "/D1//D2", "ab", "/D1/D2/deep.txt/x"})
        EXPECT_EQ(fs->openPath(String::create(p), FileSys::KIND_FILE, false), 0u) << p;
}

// Needs no FUSE, so basic reading is still tested where the mounted fixture is skipped.
TEST(NtfsReadOracle, FilesCopiedWithNtfscpWithoutMount) {
    REQUIRE_TOOL("mkntfs");
    REQUIRE_TOOL("ntfscp");
    TempDir d;
    std::string img = d.file("v.img");
    ASSERT_TRUE(makeVolume(img, 16, "PLAIN"));
    std::string payload;
    // A period of 23 shares no factor with cluster sizes, so a block read from the wrong place
    // shows up: 512 bytes on, the letter differs by 512 % 23 = 6 steps.
    for (int i = 0; i < 50000; i++) payload += char('a' + i % 23);
    ASSERT_TRUE(testsupport::writeFile(d.file("p.bin"), payload));
    ASSERT_TRUE(testsupport::writeFile(d.file("s.txt"), "small"));
    ASSERT_EQ(runTool({"ntfscp", img, d.file("p.bin"), "p.bin"}).status, 0);
    ASSERT_EQ(runTool({"ntfscp", img, d.file("s.txt"), "s.txt"}).status, 0);
    Ref<FileSys> fs = mountImage(img);
    ASSERT_TRUE(fs);
    // Order is compared too, which holds as long as the names lie in one index node.
    EXPECT_EQ(listDir(fs, "/"), ntfsls(img, "/"));
    std::string got;
    ASSERT_TRUE(readWhole(fs, "/p.bin", got, 777));
    EXPECT_TRUE(got == payload);
    ASSERT_TRUE(readWhole(fs, "/s.txt", got));
    EXPECT_EQ(got, "small");
    EXPECT_EQ(fs->volumeLabel()->str(), "PLAIN");
    // A writable mount reads the same.
    Ref<FileSys> rw = mountImage(img, true);
    ASSERT_TRUE(rw);
    EXPECT_EQ(listDir(rw, "/"), listDir(fs, "/"));
}

// Volumes of other geometries: 4 KiB sectors in an image of 512-byte blocks,
// 64 KiB clusters, 512-byte clusters.
TEST(NtfsReadOracle, OtherGeometries) {
    REQUIRE_TOOL("mkntfs");
    REQUIRE_TOOL("ntfscp");
    struct Case {
        std::vector<std::string> args;
    } cases[] = {{{"-s", "4096"}}, {{"-c", "65536"}}, {{"-c", "512"}}};
    for (const Case& c : cases) {
        TempDir d;
        std::string img = d.file("v.img");
        ASSERT_TRUE(makeVolume(img, 64, "GEO", c.args)) << c.args[1];
        std::string payload(200000, '\0');
        // The term i / 1000 breaks the 256-byte period that i * 7 alone would have. Bytes 0 and
        // 1024 would both be 0; with it the second is 1, so exchanged clusters are noticed.
        for (size_t i = 0; i < payload.size(); i++) payload[i] = char(i * 7 + i / 1000);
        ASSERT_TRUE(testsupport::writeFile(d.file("p.bin"), payload));
        ASSERT_EQ(runTool({"ntfscp", img, d.file("p.bin"), "p.bin"}).status, 0);
        Ref<FileSys> fs = mountImage(img);
        ASSERT_TRUE(fs) << c.args[1];
        std::string got;
        ASSERT_TRUE(readWhole(fs, "/p.bin", got)) << c.args[1];
        EXPECT_TRUE(got == payload) << c.args[1];
        std::string info = runTool({"ntfsinfo", "-f", "-m", img}).output;
        size_t at = info.find("Volume Size in Clusters: ");
        size_t cs = info.find("Cluster Size: ");
        ASSERT_NE(at, std::string::npos);
        // 25 and 14 are the lengths of the two labels searched for above, so parsing starts right
        // after each.
        EXPECT_EQ(fs->capacity(FileSys::VOLUME), std::stoull(info.substr(at + 25)) * std::stoull(info.substr(cs + 14)))
            << c.args[1];
    }
}

// ntfsresize leaves the volume marked dirty; ntfsinfo and the driver agree.
TEST(NtfsReadOracle, DirtyVolume) {
    REQUIRE_TOOL("mkntfs");
    REQUIRE_TOOL("ntfsresize");
    TempDir d;
    std::string img = d.file("v.img");
    ASSERT_TRUE(makeVolume(img, 32, "DIRTY"));
    Ref<FileSys> clean = mountImage(img);
    ASSERT_TRUE(clean);
    EXPECT_FALSE(clean->isDirty());
    // Lets go of the mount before the tools change the image under it.
    clean = nullptr;
    // Grows the image file to 48 MiB first, which gives ntfsresize room to extend the volume into.
    // The "y" passed to it answers its prompt.
    ASSERT_EQ(truncate(img.c_str(), 48 << 20), 0);
    ASSERT_EQ(runTool({"ntfsresize", "-f", img}, "y\n").status, 0);
    ASSERT_NE(runTool({"ntfsinfo", "-f", "-m", img}).output.find("DIRTY"), std::string::npos);
    Ref<FileSys> fs = mountImage(img);
    ASSERT_TRUE(fs);
    EXPECT_TRUE(fs->isDirty());
}

}  // namespace
