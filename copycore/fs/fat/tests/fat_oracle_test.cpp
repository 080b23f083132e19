// FAT volumes made by mkfs.fat and filled by mtools, read and written by our
// driver, checked back with fsck.fat and mtools.
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <random>
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "copycore/fs/fat/FATStream.h"
#include "copycore/log/Logger.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/system/Mem.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// One way of calling mkfs.fat and the type the driver must then report. The size is text because
// it goes to truncate with its suffix.
struct FatKind {
    const char* name;
    const char* fatBits;
    const char* sizeBytes;
    s32 type;
    std::vector<std::string> options;  // further mkfs.fat options
};

// The damage test takes KINDS[1] and relies on its 16-bit FAT entries and 2048-byte clusters, so
// new kinds belong after it. The names end up in test names and must be unique.
const FatKind KINDS[] = {
    {"FAT12", "12", "2M", FS_FAT12, {}},
    {"FAT16", "16", "32M", FS_FAT16, {}},
    {"FAT32", "32", "64M", FS_FAT32, {}},
    // Cluster sizes from 512 bytes to 32 KiB, one FAT, more reserved sectors.
    {"FAT16_512B", "16", "16M", FS_FAT16, {"-s", "1"}},
    {"FAT16_32K", "16", "256M", FS_FAT16, {"-s", "64"}},
    {"FAT32_1FAT", "32", "64M", FS_FAT32, {"-f", "1", "-R", "40"}},
    {"FAT12_1FAT", "12", "2M", FS_FAT12, {"-f", "1", "-R", "4", "-s", "4"}},
    // The media byte of a floppy (0xF0): the media entry is no end-of-chain mark.
    {"FAT12_FLOPPY", "12", "1440K", FS_FAT12, {"-M", "0xF0"}},
    {"FAT16_MEDIA_F0", "16", "32M", FS_FAT16, {"-M", "0xF0"}},
};

ToolResult run(const std::vector<std::string>& argv) {
    ToolResult r = runTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.output;
    return r;
}

// The serial number and label given here are what FactsAndUsedAreasMatchTheVolume later expects.
// The image needs its full size before mkfs.fat runs, as the volume's size is taken from the file.
std::string makeVolume(const TempDir& dir, const FatKind& k) {
    std::string img = dir.file(std::string(k.name) + ".img");
    run({"truncate", "-s", k.sizeBytes, img});
    std::vector<std::string> argv = {"mkfs.fat", "-F", k.fatBits, "-i", "1234ABCD", "-n", "TESTLABEL"};
    argv.insert(argv.end(), k.options.begin(), k.options.end());
    argv.push_back(img);
    run(argv);
    return img;
}

// The files mtools puts on every volume, by path.
std::map<std::string, std::string> fillVolume(const TempDir& dir, const std::string& img) {
    // The sizes cover different chains: an empty file without a cluster, small ones, and 70000
    // bytes, which need three clusters even at 32 KiB each.
    std::map<std::string, std::string> files = {
        {"hello.txt", "Hello, FAT!\n"},
        {"Long File Name.bin", randomBytes(5000, 1)},
        {"empty.dat", ""},
        {"DIR1/Nested long name with spaces.txt", randomBytes(70000, 2)},
        {"DIR1/SUB/deep.bin", randomBytes(1500, 3)},
    };
    run({"mmd", "-i", img, "::/DIR1"});
    run({"mmd", "-i", img, "::/DIR1/SUB"});
    int n = 0;
    for (auto& f : files) {
        // The host files are simply numbered, because the names on the volume contain directories
        // that don't exist in the temporary directory.
        std::string src = dir.file("src" + std::to_string(n++));
        writeFile(src, f.second);
        run({"mcopy", "-m", "-i", img, src, "::/" + f.first});
    }
    return files;
}

// Null when the image can't be opened or holds no volume that can be mounted, so callers check the
// result before use.
Ref<FATFileSystem> mount(const std::string& img, bool writable) {
    Ref<BlockDev> dev = FileBlockDev::create(img, writable);
    if (!dev) return nullptr;
    return FATFileSystem::checkMount(dev);
}

std::string readAll(const Ref<FATStreamAccess>& s) {
    std::string out;
    char buf[3000];  // not a multiple of the cluster size, to cross cluster ends
    u32 n;
    while ((n = s->read(buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
}

// Clusters mshowfat reports for one path: "<2-4> <9-9>".
std::vector<std::pair<u32, u32>> clustersOf(const std::string& img, const std::string& path) {
    ToolResult r = run({"mshowfat", "-i", img, "::/" + path});
    std::vector<std::pair<u32, u32>> out;
    // For "<2-4>" the first strtoul stops at the dash and the second reads the 4. For a single
    // cluster such as "<9>" it stops at the bracket, and the range becomes 9 to 9. A file without
    // clusters gives an empty list.
    for (size_t p = r.output.find('<'); p != std::string::npos; p = r.output.find('<', p + 1)) {
        char* end = nullptr;
        u32 a = u32(std::strtoul(r.output.c_str() + p + 1, &end, 10));
        u32 b = *end == '-' ? u32(std::strtoul(end + 1, nullptr, 10)) : a;
        out.push_back({a, b});
    }
    return out;
}

// used/total clusters as fsck.fat -v counts them.
std::pair<u64, u64> fsckClusters(const std::string& img) {
    ToolResult r = run({"fsck.fat", "-n", "-v", img});
    size_t at = r.output.rfind(" clusters");
    size_t slash = r.output.rfind('/', at);
    size_t start = r.output.rfind(' ', slash);
    EXPECT_TRUE(at != std::string::npos && slash != std::string::npos && start != std::string::npos) << r.output;
    // EXPECT doesn't leave the function, so this return keeps stoull from throwing on text that
    // holds no number.
    if (at == std::string::npos || slash == std::string::npos || start == std::string::npos) return {0, 0};
    return {std::stoull(r.output.substr(start + 1, slash - start - 1)),
            std::stoull(r.output.substr(slash + 1, at - slash - 1))};
}

class FatOracle : public ::testing::TestWithParam<FatKind> {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mkfs.fat");
        REQUIRE_TOOL("fsck.fat");
        REQUIRE_TOOL("mcopy");
        REQUIRE_TOOL("mshowfat");
        REQUIRE_TOOL("blkid");
    }
    // gtest builds a new fixture object for each test, so images of different tests and kinds
    // can't mix.
    TempDir dir;
};

// Compares what the driver says about a volume with what fsck.fat, blkid and mshowfat say, then
// shows that the reading changed no byte.
TEST_P(FatOracle, FactsAndUsedAreasMatchTheVolume) {
    const FatKind& k = GetParam();
    std::string img = makeVolume(dir, k);
    auto files = fillVolume(dir, img);
    auto [usedClusters, totalClusters] = fsckClusters(img);
    // Taken before the driver first opens the image, for the comparison at the end.
    std::string before = readFile(img);

    Ref<FSAnalyzer> detected = FSAnalyzer::detect(FileBlockDev::create(img, false));
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->getType(), k.type);

    Ref<FATFileSystem> fs = mount(img, false);
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->getType(), k.type);
    EXPECT_EQ(fs->getClusterCount(), totalClusters);
    // fsck.fat counts used clusters, while the driver reports free space in sectors.
    EXPECT_EQ(fs->getFreeBlocks(), (totalClusters - usedClusters) * fs->getSectorsPerCluster());
    EXPECT_EQ(fs->getTotalBlocks(), u64(readFile(img).size() / 512));
    u8 serial[4];
    ASSERT_TRUE(fs->getSerial(serial, 4));
    // The serial number is stored with its low byte first, as CD AB 34 12, and blkid prints the
    // same value as 1234-ABCD.
    EXPECT_EQ(getLE32(serial), 0x1234ABCDu);
    EXPECT_EQ(fs->getLabel()->str(), "TESTLABEL");
    // As blkid reads them.
    EXPECT_EQ(run({"blkid", "-p", "-o", "value", "-s", "LABEL", img}).output, "TESTLABEL\n");
    EXPECT_EQ(run({"blkid", "-p", "-o", "value", "-s", "UUID", img}).output, "1234-ABCD\n");

    // Every cluster of every file and directory lies in a used area.
    std::vector<BlockArea> areas;
    fs->reset(true);
    BlockArea a;
    while (fs->next(&a)) {
        // Areas must come in rising order without overlap; touching ones are allowed. A copy that
        // walks them forwards depends on this.
        if (!areas.empty()) { EXPECT_GT(a.first, areas.back().last) << "areas overlap or go backwards"; }
        areas.push_back(a);
    }
    EXPECT_TRUE(a.isNone());
    ASSERT_GE(areas.size(), 3u);
    EXPECT_EQ(areas[0].first, 0u);
    // The last area reaches the volume's last sector, so a copy of the used areas also fixes the
    // full length of the volume.
    EXPECT_EQ(areas.back().first, fs->getTotalSectors() - 1u);
    auto covered = [&](u64 s) {
        for (const BlockArea& x : areas)
            if (s >= x.first && s <= x.last) return true;
        return false;
    };
    std::vector<std::string> paths = {"DIR1", "DIR1/SUB"};
    // Empty files are left out: they own no cluster, and the check for a non-empty list of ranges
    // would fail on them.
    for (auto& f : files)
        if (!f.second.empty()) paths.push_back(f.first);
    u32 spc = fs->getSectorsPerCluster();
    for (const std::string& p : paths) {
        auto ranges = clustersOf(img, p);
        ASSERT_FALSE(ranges.empty()) << p;
        for (auto [c0, c1] : ranges)
            for (u32 c = c0; c <= c1; c++) {
                // Cluster numbers start at 2, so cluster 2 is at the first data sector. With 4
                // sectors per cluster, cluster 5 begins 12 sectors further on. Both its first and
                // its last sector are checked, as an area could end inside it.
                u64 s = fs->getFirstDataSector() + u64(c - 2) * spc;
                EXPECT_TRUE(covered(s) && covered(s + spc - 1)) << p << " cluster " << c;
            }
    }
    // A volume the driver only read is left as it was.
    Ref<FATStreamAccess> keep = fs->openFile(String::create("hello.txt"), 0);
    for (auto& f : files) {
        // hello.txt is stored as the short name HELLO.TXT, so this lookup also shows that case
        // makes no difference.
        Ref<FATStreamAccess> s = fs->openFile(String::create(f.first), 0);
        ASSERT_TRUE(s) << f.first;
        EXPECT_EQ(s->size(), f.second.size());
        EXPECT_TRUE(readAll(s) == f.second) << f.first;
    }
    // The stream and both mounts go before the image is read again, so that a write made while
    // closing would count as a change.
    keep = nullptr;
    fs = nullptr;
    detected = nullptr;
    EXPECT_TRUE(readFile(img) == before) << "reading changed the volume";
}

TEST_P(FatOracle, ListingShowsLongNames) {
    std::string img = makeVolume(dir, GetParam());
    fillVolume(dir, img);
    Ref<FATFileSystem> fs = mount(img, false);
    ASSERT_TRUE(fs);
    Ref<FATDirListing> root = fs->openDirectory(String::create(""), 0);
    ASSERT_TRUE(root);
    std::map<std::string, u64> seen;
    FATEntryInfo info;
    for (u32 i = 0; root->getItem(i, &info); i++) seen[info.name->str()] = info.size;
    // Three files and DIR1. The volume label, though it has an entry of its own in the root
    // directory, must not be listed.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen["Long File Name.bin"], 5000u);
    // mtools keeps lower-case 8.3 names as short entries without a long name.
    EXPECT_EQ(seen["HELLO.TXT"], 12u);
    EXPECT_EQ(seen.count("DIR1"), 1u);
    EXPECT_EQ(seen.count("EMPTY.DAT"), 1u);
    Ref<FATDirListing> sub = fs->openDirectory(String::create("DIR1"), 0);
    ASSERT_TRUE(sub);
    std::vector<std::string> names;
    for (u32 i = 0; sub->getItem(i, &info); i++) names.push_back(info.name->str());
    // The names come in the order of the directory's entries: SUB was made before the file was
    // copied. The entries "." and ".." are not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"SUB", "Nested long name with spaces.txt"}));
    // Without the create flag, a missing directory or file gives null and nothing is added.
    EXPECT_FALSE(fs->openDirectory(String::create("NOPE"), 0));
    EXPECT_FALSE(fs->openFile(String::create("DIR1/none.txt"), 0));
}

TEST_P(FatOracle, WrittenFilesAreCleanForFsckAndMtools) {
    REQUIRE_TOOL("mtype");
    const FatKind& k = GetParam();
    std::string img = makeVolume(dir, k);
    fillVolume(dir, img);
    // Mixes long names, a plain 8.3 name, a file two directories deep and one name that is too
    // long for two long-name entries of 13 characters.
    std::map<std::string, std::string> written = {
        {"A new directory with a long name/file with a rather long name.txt", randomBytes(20000, 7)},
        {"A new directory with a long name/README.TXT", "short name only\n"},
        {"A new directory with a long name/Inner Dir/x.bin", randomBytes(9000, 8)},
        {"DIR1/grown in pieces.log", ""},
        {"Top level file name that is quite long indeed and longer than 26.txt", randomBytes(100, 9)},
    };
    {
        Ref<FATFileSystem> fs = mount(img, true);
        ASSERT_TRUE(fs);
        // Opening a file creates the file but not its parent directories, so these are made first,
        // the outer one before the inner one.
        ASSERT_TRUE(fs->openDirectory(String::create("A new directory with a long name"), FAT_OPEN_CREATE));
        ASSERT_TRUE(fs->openDirectory(String::create("A new directory with a long name/Inner Dir"), FAT_OPEN_CREATE));
        for (auto& f : written) {
            // This entry gets its content from the piecewise writing below, which also fills in
            // the text expected of it.
            if (f.first.find("grown") != std::string::npos) continue;
            Ref<FATStreamAccess> s = fs->openFile(String::create(f.first), FAT_OPEN_WRITE | FAT_OPEN_CREATE);
            ASSERT_TRUE(s) << f.first;
            EXPECT_EQ(s->write(f.second.data(), u32(f.second.size())), f.second.size());
        }
        // A file grown by many small writes, then cut back.
        Ref<FATStreamAccess> g =
            fs->openFile(String::create("DIR1/grown in pieces.log"), FAT_OPEN_WRITE | FAT_OPEN_CREATE);
        ASSERT_TRUE(g);
        std::string content;
        // The lines add up to 28890 bytes, so the file often runs into a new cluster in the middle
        // of a write.
        for (int i = 0; i < 3000; i++) {
            std::string line = "line " + std::to_string(i) + "\n";
            content += line;
            ASSERT_EQ(g->write(line.data(), u32(line.size())), line.size());
        }
        g->seek(10000, false);
        // Cuts the file at the current position. With 512-byte clusters, the 57 in use shrink to
        // 20, and the other 37 have to be given back or fsck.fat would find them.
        g->truncate();
        written["DIR1/grown in pieces.log"] = content.substr(0, 10000);
        // An existing file rewritten in the middle.
        Ref<FATStreamAccess> h = fs->openFile(String::create("hello.txt"), FAT_OPEN_WRITE);
        ASSERT_TRUE(h);
        // Position 7 is just behind "Hello, ". Three bytes are replaced in place, so the file's
        // size must stay 12.
        h->seek(7, false);
        h->write("fat", 3);
        written["hello.txt"] = "Hello, fat!\n";
    }
    // The block above has ended, so the streams and the mount are gone and their changes are in
    // the image.
    ToolResult fsck = runTool({"fsck.fat", "-n", img});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    for (auto& f : written) {
        ToolResult t = run({"mtype", "-i", img, "::/" + f.first});
        EXPECT_TRUE(t.output == f.second) << f.first << " differs (" << t.output.size() << " bytes)";
    }
    ToolResult listing = run({"mdir", "-i", img, "::/A new directory with a long name"});
    EXPECT_NE(listing.output.find("file with a rather long name.txt"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("Inner Dir"), std::string::npos);
    // mdir prints short names in columns: the base name filled up to 8 characters, a space, then
    // the extension.
    EXPECT_NE(listing.output.find("README   TXT"), std::string::npos);

    // The free count we keep agrees with what fsck.fat counts afterwards.
    auto [used, total] = fsckClusters(img);
    // A fresh mount, so the free count comes from the volume and not from the memory of the mount
    // that did the writing.
    Ref<FATFileSystem> fs = mount(img, false);
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->getFreeBlocks(), (total - used) * fs->getSectorsPerCluster());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatOracle, ::testing::ValuesIn(KINDS),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged chains: a loop, a link beyond the volume, a link to itself.
TEST(FatDamage, BrokenChainsGiveErrorsNotHangs) {
    REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    std::string img = makeVolume(dir, KINDS[1]);
    std::string src = dir.file("f");
    // Three clusters of 2048 bytes, the shortest chain with a first, a middle and a last one.
    writeFile(src, randomBytes(2048 * 3, 4));
    run({"mcopy", "-m", "-i", img, src, "::/F.BIN"});
    auto ranges = clustersOf(img, "F.BIN");
    ASSERT_EQ(ranges.size(), 1u);
    u32 c0 = ranges[0].first, c2 = ranges[0].second;
    // Proves that the file lies in three clusters in a row. c2 is then the last one, whose end
    // mark the cases below replace with a bad link.
    ASSERT_EQ(c2, c0 + 2);
    Ref<FATFileSystem> probe = mount(img, false);
    ASSERT_TRUE(probe);
    u64 fatStart = u64(probe->getReservedSectors()) * 512;
    u64 fatBytes = u64(probe->getFatSize()) * 512;
    // Dropped before the image is changed behind the driver's back; each case mounts it anew.
    probe = nullptr;

    // The link written into the last cluster's entry and the log line that has to follow. 0xFFF0
    // lies below FAT16's bad mark 0xFFF7 and its end marks from 0xFFF8, so it counts as a link,
    // but to a cluster the volume doesn't have.
    struct Case {
        const char* what;
        u16 link;
        const char* log;
    };
    const Case cases[] = {
        {"loop", u16(c0), "Chain too long / cycle detected"},
        {"beyond the volume", 0xFFF0, "Cluster out of range in chain: "},
        {"to itself", u16(c2), "Self-referencing cluster detected"},
    };
    for (const Case& c : cases) {
        // FAT16 entries are 2 bytes, so cluster 5 is at byte 10 of a FAT. Both copies get the same
        // link and so agree. Each case overwrites the link of the one before, so one image serves
        // them all.
        for (int copy = 0; copy < 2; copy++) writeAt(img, fatStart + copy * fatBytes + c2 * 2, &c.link, 2);
        Ref<MemOutStrm> log = MemOutStrm::create();
        // The log goes to memory so its text can be searched, and back to the debug output at the
        // end of the case.
        setLogOutput(0, log);
        Ref<FATFileSystem> fs = mount(img, true);
        ASSERT_TRUE(fs) << c.what;
        Ref<FATStreamAccess> s = fs->openFile(String::create("F.BIN"), 0);
        // The damage doesn't keep the file from being opened; it shows in the log and in how much
        // can be read.
        ASSERT_TRUE(s) << c.what;
        std::string got = readAll(s);
        // However the chain is bent, reading must not give more than the file's 6144 bytes.
        EXPECT_LE(got.size(), 2048u * 3) << c.what;
        EXPECT_NE(log->text().find(c.log), std::string::npos) << c.what << ": " << log->text();
        // The area walk ends too.
        fs->reset(true);
        BlockArea a;
        // The limit turns a walk that would never end into a failed check instead of a hanging
        // test.
        int n = 0;
        while (fs->next(&a) && n < 100000) n++;
        EXPECT_LT(n, 100000);
        setLogOutput(0, Debug::out());
    }
}

}  // namespace

// A volume whose large file was written into the gaps that deleting every
// other small file left, and whose mkfs.fat bad-block list marked clusters
// bad: the file reads back whole, its clusters lie in used areas, the bad
// ones in none.
TEST(FatFragmented, LargeFileInGapsAndBadClusters) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mshowfat"}) REQUIRE_TOOL(tool);
    TempDir dir;
    std::string img = dir.file("frag.img");
    run({"truncate", "-s", "4M", img});
    std::string bad = dir.file("bad.txt");
    // Blocks of 1 KiB near the end of the volume.
    writeFile(bad, "3900\n3901\n");
    // Clusters of 2 sectors, 1 KiB each. The -l option reads the numbers of bad blocks from the
    // file.
    run({"mkfs.fat", "-F", "12", "-s", "2", "-l", bad, img});
    for (int i = 0; i < 40; i++) {
        std::string src = dir.file("small" + std::to_string(i));
        writeFile(src, randomBytes(20000, 10 + i));
        run({"mcopy", "-i", img, src, "::/s" + std::to_string(i) + ".bin"});
    }
    // Each small file of 20000 bytes took 20 clusters, so deleting every other one leaves 20 gaps
    // of 20. The large file needs 293 clusters and can't fit into one gap.
    for (int i = 0; i < 40; i += 2) run({"mdel", "-i", img, "::/s" + std::to_string(i) + ".bin"});
    std::string large = randomBytes(300000, 99);
    writeFile(dir.file("large"), large);
    run({"mcopy", "-i", img, dir.file("large"), "::/large.bin"});
    auto ranges = clustersOf(img, "large.bin");
    // Where mtools puts the file is its own affair, so the test makes sure that there really are
    // many pieces.
    ASSERT_GT(ranges.size(), 5u) << "the large file is not fragmented";

    Ref<FATFileSystem> fs = mount(img, false);
    ASSERT_TRUE(fs);
    Ref<FATStreamAccess> s = fs->openFile(String::create("large.bin"), 0);
    ASSERT_TRUE(s);
    // The driver must join neighbouring clusters into runs just as mshowfat does, so the counts
    // agree.
    EXPECT_EQ(s->runs().size(), ranges.size());
    EXPECT_TRUE(readAll(s) == large);
    std::vector<BlockArea> areas;
    // No gap may be bridged: an area merged across unused clusters could take in the bad ones and
    // make the last check fail.
    fs->setMergeGap(0);
    fs->reset(true);
    BlockArea a;
    while (fs->next(&a)) areas.push_back(a);
    auto covered = [&](u64 sector) {
        for (const BlockArea& x : areas)
            if (sector >= x.first && sector <= x.last) return true;
        return false;
    };
    u32 spc = fs->getSectorsPerCluster();
    for (auto [c0, c1] : ranges)
        for (u32 c = c0; c <= c1; c++) EXPECT_TRUE(covered(fs->getFirstDataSector() + u64(c - 2) * spc)) << c;
    u32 badCount = 0;
    // Clusters are numbered from 2 to the count plus 1. Those whose entry equals markerValue(2)
    // are taken as the bad ones.
    for (u32 c = 2; c < fs->getClusterCount() + 2; c++)
        if (fs->getFatEntry(c) == fs->markerValue(2)) {
            badCount++;
            EXPECT_FALSE(covered(fs->getFirstDataSector() + u64(c - 2) * spc)) << "bad cluster " << c;
        }
    // Two blocks were listed, but they need not line up with the clusters, so the test asks for at
    // least one. Without this check, a volume with no bad cluster would pass unnoticed.
    EXPECT_GE(badCount, 1u);
}
