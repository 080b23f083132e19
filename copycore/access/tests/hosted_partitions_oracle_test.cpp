// Hosted file access on the partitions of a drive image named in
// DUPLORA_DRIVES: unmounted FAT32 and NTFS partitions through the engine's
// own drivers, mounted ext4 and NTFS partitions through their mount points;
// checked with mtools, ntfs-3g's tools, fsck.fat, ntfsfix and e2fsck.
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/stat.h>
#include "copycore/access/FileAccessorFactory.h"
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/winbridge/W32FileSys.h"
#include "platform/windiskadmin/HostVolumes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreeFsDisk.h"

using namespace testsupport;
using namespace testsupport::threefs;

namespace {

// The fixture's partitions: C FAT32, D ext4, E NTFS, F FAT16 (logical).

// 100000 bytes in writes of 10000 below a limit of 40000: segments of 30000.
const char* const SEGMENTS[] = {"p1", "p1.1", "p1.2", "p1.3"};

Ref<String> S(const char* s) { return String::create(s); }

// Multiplying by 131 runs through all 256 byte values, and i >> 9 shifts that run by one for each
// 512-byte sector. With seed 0, byte 0 is 0 and byte 512 is 1. The bytes repeat only after 131072,
// so no two sectors of a 100000-byte part are alike and a misplaced sector shows up in a
// comparison.
std::string pattern(size_t n, u32 seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

// Reads in pieces of up to 64 KiB until read returns 0. Opened on p1 it is expected to yield the
// segments that follow as well.
std::string readAll(const Ref<InFilter>& r) {
    std::string out, buf(0x10000, 0);
    for (u32 n; (n = r->read(buf.data(), u32(buf.size()))) > 0;) out.append(buf.data(), n);
    return out;
}

// Sorted, so that a comparison does not depend on the order in which a directory lists its
// entries; a null iterator gives an empty list.
std::vector<std::string> names(const Ref<DirIterator>& it) {
    std::vector<std::string> out;
    if (!it) return out;
    while (Ref<DirEntry> e = it->next()) out.push_back(e->name()->str());
    std::sort(out.begin(), out.end());
    return out;
}

// The factory takes a zero-based drive number: 'C' becomes 2, 'E' becomes 4.
Ref<FileAccessorFactory> hosted(char letter) {
    return FileAccessorFactory::createW32(W32FileSys::create(), u32(letter - 'A'));
}

// Writes an image-like folder: a segmented part file and a small text file.
void writeFolder(const Ref<FileAccessorFactory>& acc, const std::string& part, const std::string& ini) {
    // Paths are built with joinPath because the separator depends on the accessor, "/" for the
    // engine's own drivers and "\" for the host's. A failed ASSERT in here leaves only this
    // helper; the calling test goes on.
    Ref<String> dir = acc->joinPath(S("Duplora Images"), S("x.img"));
    {
        // The block lets go of the writer before the next file is opened. Ten writes of 10000
        // bytes fill p1, p1.1 and p1.2 with 30000 each and leave 10000 for p1.3.
        Ref<OutFilter> w = acc->openWrite(acc->joinPath(dir, S("p1")), 40000);
        ASSERT_TRUE(w);
        for (size_t at = 0; at < part.size(); at += 10000)
            ASSERT_EQ(w->write(part.data() + at, u32(std::min<size_t>(10000, part.size() - at))),
                      u32(std::min<size_t>(10000, part.size() - at)));
    }
    {
        // The limit of 1 GiB is far above the size of the text, so this file stays in one piece.
        Ref<OutFilter> w = acc->openWrite(acc->joinPath(dir, S("desktop.ini")), 1u << 30);
        ASSERT_TRUE(w);
        ASSERT_EQ(w->write(ini.data(), u32(ini.size())), u32(ini.size()));
    }
    acc->flush();
}

// Copies one partition into a file of its own, since the checkers expect the volume to begin at
// offset 0. Start and length are in sectors of 512 bytes, the same unit as bs.
std::string extract(const std::string& img, const std::string& out, u64 start, u64 sectors) {
    runTool({"dd", "if=" + img, "of=" + out, "bs=512", "skip=" + std::to_string(start),
             "count=" + std::to_string(sectors), "status=none"});
    return out;
}

// Each test gets its own temporary directory with a freshly made disk image, and the drive letters
// are resolved through environment variables that point to it. Tests may therefore write to the
// partitions without affecting each other.
class HostedPartitions : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mtype", "mdir", "fsck.fat", "mke2fs", "e2fsck",
                                 "mkntfs", "ntfscp", "ntfsls", "ntfscat", "ntfsfix", "dd"})
            REQUIRE_TOOL(tool);
        ToolResult r = runFixture("mbr-three-fs.sh", {dir.path()});
        ASSERT_EQ(r.status, 0) << r.output;
        // Must be set before a test asks for a volume or an accessor; the last argument replaces a
        // value inherited from the caller's environment.
        setenv(HostDrives::SETTING, img().c_str(), 1);
        setenv("VELNAR_ROOT", dir.path().c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a value left behind would lead later
        // tests to this test's image.
        unsetenv(HostDrives::SETTING);
        unsetenv("VELNAR_ROOT");
    }
    std::string img() const { return dir.file("disk.img"); }

    TempDir dir;
};

// A loop device over one partition of the image and a mount of it, undone
// in reverse order.
class LoopMount {
public:
    LoopMount(const std::string& img, u64 start, u64 sectors, const std::string& point,
              const std::vector<std::string>& mountArgv)
        : point(point) {
        // losetup counts in bytes, hence the factor 512. -f picks a free loop device and --show
        // prints its name, which is needed for mounting and for detaching.
        ToolResult l = runTool({"losetup", "-f", "--show", "-o", std::to_string(start * 512), "--sizelimit",
                                std::to_string(sectors * 512), img});
        if (l.status != 0) return;
        loop = l.output.substr(0, l.output.find('\n'));
        runTool({"mkdir", "-p", point});
        // The caller supplies the command and its options; device and mount point go last, as both
        // mount and ntfs-3g expect.
        std::vector<std::string> argv = mountArgv;
        argv.push_back(loop);
        argv.push_back(point);
        // When the mount fails, loop is still set, so release detaches the device even though
        // there is nothing to unmount.
        mounted = runTool(argv).status == 0;
    }
    ~LoopMount() { release(); }
    // Unmounts first because a loop device stays in use while it is mounted. Clearing both members
    // makes a second call harmless, so a test can release early and the destructor still run.
    void release() {
        if (mounted) runTool({"umount", point});
        mounted = false;
        if (!loop.empty()) runTool({"losetup", "-d", loop});
        loop.clear();
    }
    bool ok() const { return mounted; }

private:
    std::string point, loop;
    bool mounted = false;
};

}  // namespace

// Writes through the engine's drivers, reads back through a second accessor, and then has
// independent tools read the same files and check the file system.
TEST_F(HostedPartitions, UnmountedFatAndNtfsAreWrittenByOwnDriversAndPassTheTools) {
    struct Case {
        char letter;
        u64 start, sectors;
        bool fat;
    } cases[] = {{'C', FAT32_START, FAT32_SECTORS, true}, {'E', NTFS_START, NTFS_SECTORS, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter));
        HostVolume partition;
        // The partition is not mounted, so the volume is identified by its place in the image and
        // its root path is empty.
        ASSERT_EQ(W32FileSys::volumeKind(c.letter, &partition, nullptr), W32FileSys::VOLUME_PARTITION);
        EXPECT_EQ(partition.start, c.start);
        EXPECT_EQ(W32FileSys::volumeRoot(c.letter), "");
        // The letter is the seed, so the two partitions hold different data (the first byte is 213
        // for C and 227 for E) and data from the wrong partition would not match.
        std::string part = pattern(100000, u32(c.letter)), ini = "[.ShellClassInfo]\r\nIconFile=duplora.ico\r\n";
        {
            // Both accessors live in this block only; its end gives up the mount, which the
            // reopening below it depends on.
            Ref<FileAccessorFactory> acc = hosted(c.letter);
            ASSERT_TRUE(acc);
            EXPECT_EQ(acc->joinPath(S("a"), S("b"))->str(), "a/b");  // our drivers' separator
            writeFolder(acc, part, ini);
            // a second accessor shares the mount: it sees the files while the first lives,
            // and nobody else may open the partition for writing meanwhile
            Ref<FileAccessorFactory> again = hosted(c.letter);
            ASSERT_TRUE(again);
            EXPECT_TRUE(readAll(again->openRead(S("Duplora Images/x.img/p1"))) == part);
            EXPECT_TRUE(again->exists(S("Duplora Images/x.img/desktop.ini")));
            EXPECT_EQ(names(again->openDirectory(S("Duplora Images/x.img"))),
                      (std::vector<std::string>{"desktop.ini", "p1", "p1.1", "p1.2", "p1.3"}));
            EXPECT_FALSE(W32FileSys::openPartition(partition));
            EXPECT_GT(again->freeSectors(), 0u);
        }
        // the lock ends with the last user of the mount
        EXPECT_TRUE(W32FileSys::openPartition(partition));

        // Copied only after the accessors are gone, so the tools see the state the drivers leave
        // behind.
        std::string ex = extract(img(), dir.file(std::string("part-") + c.letter), c.start, c.sectors);
        if (c.fat) {
            // mtools reads a partition inside a larger image when the byte offset follows "@@".
            std::string at = img() + "@@" + std::to_string(c.start * 512);
            ToolResult ls = runTool({"mdir", "-b", "-i", at, "::/Duplora Images/x.img"});
            ASSERT_EQ(ls.status, 0) << ls.output;
            for (const char* n : {"p1", "p1.1", "p1.2", "p1.3", "desktop.ini"})
                EXPECT_NE(ls.output.find(n), std::string::npos) << n;
            std::string whole;
            for (const char* n : SEGMENTS)
                whole += runTool({"mtype", "-i", at, std::string("::/Duplora Images/x.img/") + n}).output;
            // Compared inside EXPECT_TRUE so that a failure prints the size and not 100000 bytes
            // of binary data.
            EXPECT_TRUE(whole == part) << whole.size();
            EXPECT_EQ(runTool({"mtype", "-i", at, "::/Duplora Images/x.img/desktop.ini"}).output, ini);
            EXPECT_EQ(runTool({"mtype", "-i", at, "::/hello.txt"}).output, "hello from the fixture\n");
            // -n only reports and changes nothing; status 0 means that no errors were found.
            ToolResult fsck = runTool({"fsck.fat", "-n", ex});
            EXPECT_EQ(fsck.status, 0) << fsck.output;
        } else {
            ToolResult ls = runTool({"ntfsls", "-p", "/Duplora Images/x.img", ex});
            ASSERT_EQ(ls.status, 0) << ls.output;
            for (const char* n : {"p1", "p1.1", "p1.2", "p1.3", "desktop.ini"})
                EXPECT_NE(ls.output.find(n), std::string::npos) << n;
            std::string whole;
            for (const char* n : SEGMENTS)
                whole += runTool({"ntfscat", ex, std::string("/Duplora Images/x.img/") + n}).output;
            EXPECT_TRUE(whole == part) << whole.size();
            EXPECT_EQ(runTool({"ntfscat", ex, "/Duplora Images/x.img/desktop.ini"}).output, ini);
            EXPECT_EQ(runTool({"ntfscat", ex, "/hello.txt"}).output, "hello from the fixture\n");
            ToolResult fix = runTool({"ntfsfix", "-n", ex});
            EXPECT_EQ(fix.status, 0) << fix.output;
        }
    }
    // the partition between them is untouched
    ToolResult e2 = runTool({"e2fsck", "-fn", extract(img(), dir.file("ext"), EXT_START, EXT_SECTORS)});
    EXPECT_EQ(e2.status, 0) << e2.output;
}

// An accessor is still created for such letters; the refusal shows in a null writer and in zero
// free sectors.
TEST_F(HostedPartitions, LettersWithoutAUsableFileSystemRefuseWrites) {
    // D holds ext4, which our drivers do not write; Z is no volume at all
    for (char letter : {'D', 'Z'}) {
        Ref<FileAccessorFactory> acc = hosted(letter);
        ASSERT_TRUE(acc);
        EXPECT_FALSE(acc->openWrite(S("Duplora Images\\x.img\\p1"), 1u << 20)) << letter;
        EXPECT_EQ(acc->freeSectors(), 0u) << letter;
    }
    // The refused write must not have touched the ext4 partition. -f checks it even if it is
    // marked clean, and -n keeps the check read-only.
    ToolResult e2 = runTool({"e2fsck", "-fn", extract(img(), dir.file("ext"), EXT_START, EXT_SECTORS)});
    EXPECT_EQ(e2.status, 0) << e2.output;
}

// Mounts partitions of the image on the host, writes through the accessor and reads the files back
// below the mount point. After unmounting, the partition itself is checked.
TEST_F(HostedPartitions, MountedPartitionsAreReachedThroughTheirMountPoints) {
    if (!haveTool("losetup") || !haveTool("mount")) GTEST_SKIP() << "no losetup or mount";
    struct stat fuse;
    // ntfs-3g runs on FUSE, so it needs the device node as well as the program.
    bool haveFuse = ::stat("/dev/fuse", &fuse) == 0 && haveTool("ntfs-3g");
    struct Case {
        char letter;
        u64 start, sectors;
        std::vector<std::string> mountArgv;
    } cases[] = {
        {'D', EXT_START, EXT_SECTORS, {"mount", "-t", "ext4"}},
        {'E', NTFS_START, NTFS_SECTORS, {"ntfs-3g"}},  // a FUSE mount names its loop device as source
    };
    // Counts the mounts that worked, so that a run in which none did is reported as skipped and
    // not as passed.
    u32 ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter));
        if (c.letter == 'E' && !haveFuse) continue;
        std::string point = dir.file(std::string("mnt-") + c.letter);
        LoopMount m(img(), c.start, c.sectors, point, c.mountArgv);
        // Attaching or mounting can fail for lack of privileges; the destructor of m then undoes
        // whatever was set up.
        if (!m.ok()) continue;
        ++ran;
        HostVolume partition;
        std::string root;
        // If this assertion ends the test, the destructor of m still unmounts and detaches.
        ASSERT_EQ(W32FileSys::volumeKind(c.letter, &partition, &root), W32FileSys::VOLUME_MOUNTED);
        EXPECT_EQ(root, point);
        std::string part = pattern(100000, 3), ini = "[.ShellClassInfo]\r\n";
        {
            Ref<FileAccessorFactory> acc = hosted(c.letter);
            ASSERT_TRUE(acc);
            EXPECT_EQ(acc->joinPath(S("a"), S("b"))->str(), "a\\b");  // the host's access, not our drivers'
            writeFolder(acc, part, ini);
            EXPECT_GT(acc->freeSectors(), 0u);
        }
        // Joins the segments in order as the host sees them, without going through the accessor
        // that wrote them.
        std::string back =
            readFile(point + "/Duplora Images/x.img/p1") + readFile(point + "/Duplora Images/x.img/p1.1") +
            readFile(point + "/Duplora Images/x.img/p1.2") + readFile(point + "/Duplora Images/x.img/p1.3");
        EXPECT_TRUE(back == part) << back.size();
        EXPECT_EQ(readFile(point + "/Duplora Images/x.img/desktop.ini"), ini);
        // Unmounting writes out what the file system still holds in memory. A copy taken earlier
        // could be incomplete and fail the check.
        m.release();
        std::string ex = extract(img(), dir.file(std::string("part-") + c.letter), c.start, c.sectors);
        ToolResult check = c.letter == 'D' ? runTool({"e2fsck", "-fn", ex}) : runTool({"ntfsfix", "-n", ex});
        EXPECT_EQ(check.status, 0) << check.output;
    }
    if (!ran) GTEST_SKIP() << "loop devices or mounts are not available here";
}
