// duplora-cl restores images from a folder volume: disk images made here and
// by duplora-cl onto blank drives of the same size and larger (partitions made
// anew, file systems clean, files equal), a raw image sector for sector,
// partition images onto a blank partition of another drive, the source image
// named with or without its extension, and a damaged partition image refused
// without touching anything outside the target partition.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/blocklist/BlockListSource.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/image/ImageFolder.h"
#include "copycore/streams/MemStreams.h"
#include "copycore/transfer/StreamJobs.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/winbridge/W32FileSys.h"
#include "RestoreFixtures.h"
#include "tests/support/SfdiskTable.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

enum class Fs { FAT, EXT, NTFS };

// The fixture drive's volumes: where they lie, their letter, and which of the
// fixture's files each holds (its name on the volume, its name under files/).
struct SourceVolume {
    const char* letter;
    u64 start, sectors;
    const char* type;  // in the source's table, as sfdisk writes it
    Fs fs;
    std::vector<std::pair<std::string, std::string>> files;
};
const std::vector<std::pair<std::string, std::string>> ALL_FILES = {
    {"big.bin", "big.bin"}, {"hello.txt", "hello.txt"}, {"sub/mid.bin", "sub/mid.bin"}};
const SourceVolume VOLUMES[] = {
    {"C", 2048, 69632, "c", Fs::FAT, ALL_FILES},
    {"D", 71680, 32768, "83", Fs::EXT, ALL_FILES},
    {"E", 104448, 32768, "7", Fs::NTFS, {{"big.bin", "big.bin"}, {"hello.txt", "hello.txt"}}},
    {"F", 139264, 32768, "6", Fs::FAT, {{"mid.bin", "sub/mid.bin"}, {"hello.txt", "hello.txt"}}},
};
// the partition numbers sfdisk gives the four volumes; 4 is the extended container
const u32 NUMBERS[] = {1, 2, 3, 5};

Ref<String> S(const std::string& s) { return String::create(s.c_str()); }

// One stream of the volume: all its blocks, or the used ones its file system names.
bool writeVolumeStream(const Ref<ImageFileWriter>& image, const std::string& name, u64 start, StreamKind kind,
                       const Ref<RangeBlockDev>& volume, bool allBlocks) {
    Ref<AreaEnumerator> areas;
    if (allBlocks) {
        areas = ListAreaEnumerator::create({{0, volume->blockCount() - 1, 0}});
    } else {
        Ref<FSAnalyzer> fs = FSAnalyzer::detect(volume);
        if (!fs) return false;
        fs->reset(true);
        areas = fs;
    }
    return restorefx::writeStreamOf(image, name, start, kind, volume, areas, true);
}

class CommandLineRestore : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mke2fs", "mkntfs", "ntfscp", "mcopy", "fsck.fat", "e2fsck",
                                 "ntfsfix", "debugfs", "ntfscat", "mtype", "cmp"})
            REQUIRE_TOOL(tool);
        ToolResult r = runFixture("mbr-three-fs.sh", {dir.path()});
        ASSERT_EQ(r.status, 0) << r.output;
        setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
        ASSERT_EQ(runTool({"mkdir", "-p", dir.file("vol")}).status, 0);
        W32FileSys::mapVolume('I', dir.file("vol"));
    }
    void TearDown() override {
        W32FileSys::mapVolume('I', "");
        unsetenv("DUPLORA_DRIVES");
    }

    // The fixture disk's image as this test writes it: its boot area and every
    // partition (used blocks only).
    void writeDiskImage(const char* name) {
        Ref<FileBlockDev> disk = FileBlockDev::create(dir.file("disk.img"), false);
        ASSERT_TRUE(disk);
        Ref<ImageFileWriter> image = ImageFileWriter::create(
            FileAccessorFactory::createW32(W32FileSys::create(), 'I' - 'A'), S("Duplora Images"), S(name), true, 512);
        ASSERT_TRUE(image);
        ASSERT_TRUE(writeVolumeStream(image, "boot", 0, STREAM_BOOT_AREA,
                                      createRangeBlockDev(disk, false, 0, VOLUMES[0].start), true));
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(writeVolumeStream(image, "p" + std::to_string(i), VOLUMES[i].start, STREAM_PARTITION,
                                          createRangeBlockDev(disk, false, VOLUMES[i].start, VOLUMES[i].sectors),
                                          false));
        ASSERT_TRUE(image->writeContainer());
    }

    ToolResult cli(const std::string& drives, std::vector<std::string> args) {
        setenv("DUPLORA_DRIVES", drives.c_str(), 1);
        args.insert(args.begin(), DUPLORA_CL_PATH);
        return runTool(args);
    }
    std::string disk() { return dir.file("disk.img"); }
    std::string volume() { return "I=" + dir.file("vol"); }
    std::string log() { return runTool({"sh", "-c", "tail -n 40 " + dir.file("root/logs") + "/*"}).output; }
    // An image of the fixture drive or of one of its volumes, made by duplora-cl.
    void backUp(std::vector<std::string> args) {
        args.insert(args.end(), {"-dstvol:I", "-timestamp:off", "-verify:on"});
        ToolResult r = cli(disk() + "," + volume(), args);
        ASSERT_EQ(r.status, 0) << r.output << log();
    }

    std::string extract(const std::string& img, u64 start, u64 sectors, const std::string& name) {
        return extractSectors(dir, img, start, sectors, name);
    }

    // A restored volume at start: its file system clean, its files those of
    // the fixture, and a FAT or NTFS boot sector naming where it lies now.
    void checkVolume(const SourceVolume& v, u64 start, const std::string& part) {
        SCOPED_TRACE(std::string("volume ") + v.letter);
        if (v.fs != Fs::EXT) {
            u8 hidden[4];
            ASSERT_TRUE(readAt(part, 0x1C, hidden, 4));
            EXPECT_EQ(getLE32(hidden), start);
        }
        const char* fsck[] = {"fsck.fat", "e2fsck", "ntfsfix"};
        ToolResult r = runTool({fsck[int(v.fs)], v.fs == Fs::EXT ? "-fn" : "-n", part});
        EXPECT_EQ(r.status, 0) << r.output;
        for (const auto& [name, original] : v.files) {
            std::string content;
            if (v.fs == Fs::FAT) {
                content = runTool({"mtype", "-i", part, "::/" + name}).output;
            } else if (v.fs == Fs::EXT) {
                std::remove(dir.file("dumped").c_str());
                runTool({"debugfs", "-R", "dump /" + name + " " + dir.file("dumped"), part});
                content = readFile(dir.file("dumped"));
            } else {
                content = runTool({"ntfscat", part, name}).output;
            }
            EXPECT_TRUE(content == readFile(dir.file("files/" + original))) << name;
        }
    }

    // The target's table by sfdisk: the four volumes at the source's sizes,
    // the logical one inside its container, each checked where the table puts it.
    void checkRestoredDisk(const std::string& target) {
        std::vector<SfdiskPartition> parts;
        std::string raw;
        ASSERT_TRUE(readSfdiskTable(target, &parts, &raw)) << raw;
        ASSERT_EQ(parts.size(), 5u) << raw;
        std::map<u32, SfdiskPartition> byNumber;
        for (const SfdiskPartition& p : parts) byNumber[p.number] = p;
        for (u32 i = 0; i < 4; ++i) {
            const SfdiskPartition& p = byNumber[NUMBERS[i]];
            // the source's type stays: its FAT32 partition keeps 0x0C
            EXPECT_EQ(p.type, VOLUMES[i].type) << raw;
            EXPECT_EQ(p.size, VOLUMES[i].sectors) << raw;
            // the source's partitions lie on 1 MiB boundaries, and so do the restored ones
            EXPECT_EQ(p.start % 2048, 0u) << raw;
            checkVolume(VOLUMES[i], p.start, extract(target, p.start, p.size, std::string("t_") + VOLUMES[i].letter));
        }
        EXPECT_EQ(byNumber[4].type, "5") << raw;
        EXPECT_LE(byNumber[4].start, byNumber[5].start) << raw;
        EXPECT_GE(byNumber[4].start + byNumber[4].size, byNumber[5].start + byNumber[5].size) << raw;
    }

    TempDir dir;
};

}  // namespace

// Images written here and by duplora-cl's d2i, restored onto a blank drive
// of the source's size and onto one half as large again. The volumes keep
// their sizes, the extended partition its start and size; the room beyond
// them stays free and unwritten.
TEST_F(CommandLineRestore, DiskImagesRestoreOntoBlankDrives) {
    writeDiskImage("written.img");
    backUp({"-mode:d2i", "-srcdrv:0", "-dstimg:backup"});
    u64 size = u64(readFile(disk()).size());
    struct Case {
        const char* image;
        u64 bytes;
    } cases[] = {{"written.img", size}, {"backup.img", size}, {"backup.img", size / 2 * 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " onto " + std::to_string(c.bytes) + " bytes");
        std::string target = dir.file("target.img");
        ASSERT_TRUE(makeSparseFile(target, c.bytes));
        ToolResult run = cli(target + "," + volume(),
                             {"-mode:i2d", "-srcvol:I", std::string("-srcimg:") + c.image, "-dstdrv:0", "-verify:on"});
        ASSERT_EQ(run.status, 0) << run.output << log();
        checkRestoredDisk(target);

        std::vector<SfdiskPartition> parts, source;
        ASSERT_TRUE(readSfdiskTable(target, &parts));
        ASSERT_TRUE(readSfdiskTable(disk(), &source));
        for (const SfdiskPartition& p : parts) EXPECT_LE((p.start + p.size) * 512, size) << p.number;
        for (const SfdiskPartition& p : source)
            if (p.type == "5")
                for (const SfdiskPartition& q : parts)
                    if (q.number == p.number) EXPECT_TRUE(q.start == p.start && q.size == p.size) << q.size;
        if (c.bytes > size) {
            std::vector<u8> tail(c.bytes - size), zero(tail.size(), 0);
            ASSERT_TRUE(readAt(target, size, tail.data(), tail.size()));
            EXPECT_TRUE(tail == zero);
        }
    }
}

// A raw image brings back every sector; only the disk signature is new.
TEST_F(CommandLineRestore, RawDiskImageRestoresEverySector) {
    backUp({"-mode:d2i", "-srcdrv:0", "-dstimg:raw", "-raw:on"});
    std::string target = dir.file("target.img");
    ASSERT_TRUE(makeSparseFile(target, u64(readFile(disk()).size())));
    ToolResult run = cli(target + "," + volume(), {"-mode:i2d", "-srcvol:I", "-srcimg:raw", "-dstdrv:0", "-verify:on"});
    ASSERT_EQ(run.status, 0) << run.output << log();

    std::vector<SfdiskPartition> source, restored;
    std::string raw;
    ASSERT_TRUE(readSfdiskTable(disk(), &source));
    ASSERT_TRUE(readSfdiskTable(target, &restored, &raw)) << raw;
    ASSERT_EQ(restored.size(), source.size()) << raw;
    for (size_t i = 0; i < source.size(); ++i) {
        const SfdiskPartition& p = restored[i];
        EXPECT_EQ(p.start, source[i].start) << raw;
        EXPECT_EQ(p.size, source[i].size) << raw;
        EXPECT_EQ(p.type, source[i].type) << raw;
        ToolResult cmp =
            runTool({"cmp", "-i", std::to_string(p.start * 512), "-n", std::to_string(p.size * 512), disk(), target});
        EXPECT_EQ(cmp.status, 0) << "partition " << p.number << ": " << cmp.output;
    }
    EXPECT_EQ(runTool({"cmp", "-n", "440", disk(), target}).status, 0);
    EXPECT_EQ(runTool({"cmp", "-i", "444", disk(), target}).status, 0);
    u8 before[4], after[4];
    ASSERT_TRUE(readAt(disk(), 440, before, 4));
    ASSERT_TRUE(readAt(target, 440, after, 4));
    EXPECT_NE(std::memcmp(before, after, 4), 0);
}

// p2i of every volume, each restored by i2p onto the one partition of a
// blank drive, at another start than it had.
TEST_F(CommandLineRestore, PartitionImagesRestoreOntoABlankPartitionOfAnotherDrive) {
    for (u32 i = 0; i < 4; ++i) {
        const SourceVolume& v = VOLUMES[i];
        SCOPED_TRACE(std::string("volume ") + v.letter);
        std::string name = std::string("part-") + v.letter;
        backUp({"-mode:p2i", std::string("-srcvol:") + v.letter, "-dstimg:" + name});
        std::string blank = dir.file("blank.img");
        ASSERT_TRUE(makeSparseFile(blank, 64ull << 20));
        ToolResult table =
            runTool({"sfdisk", "-q", blank},
                    "label: dos\nstart=4096, size=" + std::to_string(v.sectors) + ", type=" + v.type + "\n");
        ASSERT_EQ(table.status, 0) << table.output;
        // the fixture drive has the volumes C to F; the blank drive's only partition is G
        ToolResult run = cli(disk() + "," + blank + "," + volume(),
                             {"-mode:i2p", "-srcvol:I", "-srcimg:" + name + ".img", "-dstvol:G", "-verify:on"});
        ASSERT_EQ(run.status, 0) << run.output << log();
        checkVolume(v, 4096, extract(blank, 4096, v.sectors, name + ".part"));
    }
}

// -srcimg: names the image with or without its extension; a name found
// neither way ends before anything is written.
TEST_F(CommandLineRestore, SourceImageIsFoundWithOrWithoutItsExtension) {
    backUp({"-mode:p2i", "-srcvol:F", "-dstimg:backup"});
    std::string blank = dir.file("blank.img"), pristine = dir.file("pristine.img");
    ASSERT_TRUE(makeSparseFile(blank, 32ull << 20));
    ToolResult table = runTool({"sfdisk", "-q", blank}, "label: dos\nstart=2048, size=32768, type=6\n");
    ASSERT_EQ(table.status, 0) << table.output;
    ASSERT_EQ(runTool({"cp", blank, pristine}).status, 0);
    struct Case {
        const char* name;
        int status;
    } cases[] = {{"nothere", 6}, {"backup", 0}, {"backup.img", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolResult run = cli(disk() + "," + blank + "," + volume(),
                             {"-mode:i2p", "-srcvol:I", std::string("-srcimg:") + c.name, "-dstvol:G", "-verify:on"});
        EXPECT_EQ(run.status, c.status) << run.output << log();
        bool missing = c.status != 0;
        EXPECT_EQ(run.output.find("Error: source image not found\n") != std::string::npos, missing) << run.output;
        // where it looked, and what it found there
        std::string looked =
            "Looked in: I:\\Duplora Images (" + dir.file("vol") + "/Duplora Images)\n" + "Images there: backup.img\n";
        EXPECT_EQ(run.output.find(looked) != std::string::npos, missing) << run.output;
        EXPECT_EQ(run.output.find("Starting copy") == std::string::npos, missing) << run.output;
        EXPECT_EQ(run.output.find("Mandatory parameters:"), std::string::npos) << run.output;
        if (missing) {
            EXPECT_EQ(runTool({"cmp", pristine, blank}).status, 0);
        } else {
            checkVolume(VOLUMES[3], 2048, extract(blank, 2048, 32768, "restored.part"));
        }
    }
}

// A partition image whose data file was cut short fails, and the target
// drive keeps every sector outside the target partition.
TEST_F(CommandLineRestore, DamagedPartitionImageLeavesTheNeighboursAlone) {
    writeDiskImage("backup.img");
    std::string data = dir.file("vol/Duplora Images/backup.img/p0");
    std::string bytes = readFile(data);
    ASSERT_GT(bytes.size(), 100000u);
    bytes.resize(bytes.size() / 3);
    ASSERT_TRUE(writeFile(data, bytes));
    std::string target = dir.file("target.img");
    ASSERT_EQ(runTool({"cp", disk(), target}).status, 0);
    // the first partition stream goes to volume C, the FAT32 partition of the target drive
    ToolResult run =
        cli(target + "," + volume(), {"-mode:i2p", "-srcvol:I", "-srcimg:backup.img", "-dstvol:C", "-verify:on"});
    EXPECT_EQ(run.status, 7) << run.output;
    EXPECT_NE(run.output.find("0x80001005"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Error: the source image is damaged\n"), std::string::npos) << run.output;
    EXPECT_EQ(runTool({"cmp", disk(), target}).status, 0);
}

namespace {

// The data file of an image's one stream: the file of the image folder that
// is neither the container nor an index nor the folder's own files.
std::string streamDataFile(const std::string& folder, const std::string& image) {
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name == image || name.find('.') != std::string::npos) continue;
        EXPECT_TRUE(found.empty()) << "a second data file " << name;
        found = e.path().string();
    }
    return found;
}

// Where the compressed entries of a block list begin.
std::vector<size_t> entryStarts(const std::string& bytes) {
    std::vector<size_t> at;
    for (size_t i = bytes.find("CBLOCK1.0.00"); i != std::string::npos; i = bytes.find("CBLOCK1.0.00", i + 1))
        at.push_back(i);
    return at;
}

}  // namespace

// A compressed volume image with one byte changed is refused before the
// first write, wherever the change lies: inside an entry's zlib data (found
// only by inflating it), in an entry's header, in the list's chunk lengths,
// and in the check value that ends the last entry. The target drive, whose
// volume holds other bytes than the image, keeps every byte, for FAT, ext4
// and NTFS volumes alike.
TEST_F(CommandLineRestore, DamagedCompressedImageWritesNothing) {
    enum Flip { ENTRY_DATA, ENTRY_HEADER, CHUNK_LENGTH, LAST_ENTRY };
    const char* names[] = {"an entry's data", "an entry's header", "a chunk length", "the last entry"};
    std::string target = dir.file("target.img"), pristine = dir.file("pristine.img");
    for (u32 i = 0; i < 3; ++i) {
        const SourceVolume& v = VOLUMES[i];
        ASSERT_EQ(runTool({"cp", disk(), pristine}).status, 0);
        std::string other(v.sectors * 512, char(0x5A));
        ASSERT_TRUE(writeAt(pristine, v.start * 512, other.data(), other.size()));
        std::string name = std::string("packed-") + v.letter;
        backUp({"-mode:p2i", std::string("-srcvol:") + v.letter, "-dstimg:" + name, "-compression:on"});
        std::string data = streamDataFile(dir.file("vol/Duplora Images/" + name + ".img"), name + ".img");
        ASSERT_FALSE(data.empty());
        const std::string original = readFile(data);
        std::vector<size_t> entries = entryStarts(original);
        ASSERT_GE(entries.size(), 3u) << v.letter;
        for (Flip f : {ENTRY_DATA, ENTRY_HEADER, CHUNK_LENGTH, LAST_ENTRY}) {
            SCOPED_TRACE(std::string("volume ") + v.letter + ": " + names[f]);
            // an entry: its 30-byte header, then u32 chunk lengths, each before its zlib bytes
            size_t middle = entries[entries.size() / 2];
            size_t at = f == ENTRY_DATA     ? middle + 34 + getLE32(original.data() + middle + 30) / 2
                        : f == ENTRY_HEADER ? middle + 22
                        : f == CHUNK_LENGTH ? middle + 30
                                            : original.size() - 22 - 1;
            std::string bytes = original;
            bytes[at] ^= 0x10;
            ASSERT_TRUE(writeFile(data, bytes));
            ToolResult copied = runTool({"cp", pristine, target});
            ASSERT_EQ(copied.status, 0) << copied.output;
            ToolResult run = cli(target + "," + volume(), {"-mode:i2p", "-srcvol:I", "-srcimg:" + name + ".img",
                                                           std::string("-dstvol:") + v.letter, "-verify:on"});
            EXPECT_EQ(run.status, 7) << run.output << log();
            EXPECT_NE(run.output.find("Error: the source image is damaged\n"), std::string::npos) << run.output;
            EXPECT_EQ(runTool({"cmp", pristine, target}).status, 0);
        }
        ASSERT_TRUE(writeFile(data, original));
    }
}

// An image whose container cannot be read is reported damaged, named with
// or without its extension, not as missing; the target stays as it was.
TEST_F(CommandLineRestore, AnUnreadableContainerIsReportedDamaged) {
    writeDiskImage("backup.img");
    std::string path = dir.file("vol/Duplora Images/backup.img/backup.img");
    std::string bytes = readFile(path);
    bytes[4] = 9;  // a version no reader knows
    ASSERT_TRUE(writeFile(path, bytes));
    std::string target = dir.file("target.img");
    ASSERT_TRUE(makeSparseFile(target, 64ull << 20));
    for (const char* name : {"backup", "backup.img"}) {
        SCOPED_TRACE(name);
        ToolResult run =
            cli(target + "," + volume(), {"-mode:i2d", "-srcvol:I", std::string("-srcimg:") + name, "-dstdrv:0"});
        EXPECT_EQ(run.status, 7) << run.output;
        EXPECT_NE(run.output.find("Error: the source image is damaged\n"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("not found"), std::string::npos) << run.output;
        EXPECT_EQ(runTool({"cmp", "-n", std::to_string(64ull << 20), target, "/dev/zero"}).status, 0);
    }
}

// An image that a backup never finished is refused with its own words, and
// neither target drive nor its table is touched; sfdisk still reads it.
TEST_F(CommandLineRestore, IncompleteImageIsRefusedBeforeAnyWrite) {
    writeDiskImage("backup.img");
    std::string path = dir.file("vol/Duplora Images/backup.img/backup.img");
    std::string bytes = readFile(path);
    Ref<ImageContainer> c = ImageContainer::create();
    ASSERT_TRUE(c->read(MemInStream::create(bytes.data(), u32(bytes.size()))));
    ASSERT_GT(c->streamCount(), 2u);
    c->streamAt(2)->incomplete = 1;
    Ref<MemOutStream> out = MemOutStream::create(0x10000);
    ASSERT_TRUE(c->write(out));
    ASSERT_TRUE(writeFile(path, std::string(reinterpret_cast<const char*>(out->data()), out->position())));
    std::string target = dir.file("target.img"), pristine = dir.file("pristine.img");
    ASSERT_TRUE(makeSparseFile(target, u64(readFile(disk()).size())));
    ASSERT_EQ(runTool({"sfdisk", "-q", target}, "label: dos\nstart=2048, size=8192, type=83\n").status, 0);
    ASSERT_EQ(runTool({"cp", target, pristine}).status, 0);
    ToolResult run = cli(target + "," + volume(), {"-mode:i2d", "-srcvol:I", "-srcimg:backup.img", "-dstdrv:0"});
    EXPECT_EQ(run.status, 7) << run.output << log();
    EXPECT_NE(run.output.find("Error: the source image is incomplete\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Copy pass: NOT complete"), std::string::npos) << run.output;
    EXPECT_EQ(runTool({"cmp", pristine, target}).status, 0);
    std::vector<SfdiskPartition> parts;
    ASSERT_TRUE(readSfdiskTable(target, &parts));
    EXPECT_EQ(parts.size(), 1u);
}

// Volumes imaged at one start and restored onto a partition at another:
// FAT16, FAT32, and NTFS onto a larger partition, where its file system is
// smaller than the partition and its backup boot sector is not the last.
// The hidden sectors name the new start in the boot sector and in its backup
// (FAT32's at the sector its boot sector names, NTFS's behind the sectors
// its file system counts), the backup is the boot sector again, and fsck.fat
// or ntfsfix (over the file system and its backup) find the volume clean.
TEST_F(CommandLineRestore, MovedVolumesNameTheirNewStartInBothBootSectors) {
    const u64 SOURCE = 2048, TARGET = 10240;
    struct Case {
        const char* what;
        const char* type;
        u64 sectors, targetSectors;
    } cases[] = {{"FAT16", "6", 32768, 32768}, {"FAT32", "c", 69632, 69632}, {"NTFS", "7", 30720, 40960}};
    ASSERT_TRUE(writeFile(dir.file("hello.txt"), "hello from the moved volume\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ntfs = std::string(c.what) == "NTFS";
        std::string src = dir.file(std::string("moved-") + c.what + ".img");
        ASSERT_TRUE(makeSparseFile(src, (SOURCE + c.sectors + 2048) * 512));
        std::string table = "label: dos\nstart=" + std::to_string(SOURCE) + ", size=" + std::to_string(c.sectors) +
                            ", type=" + c.type + "\n";
        ASSERT_EQ(runTool({"sfdisk", "-q", src}, table).status, 0);
        if (ntfs) {
            std::string part = dir.file("ntfs.part");
            ASSERT_TRUE(makeSparseFile(part, c.sectors * 512));
            ASSERT_EQ(runTool({"mkntfs", "-q", "-f", "-F", "-p", std::to_string(SOURCE), "-H", "255", "-S", "63", part})
                          .status,
                      0);
            ASSERT_EQ(runTool({"ntfscp", "-q", part, dir.file("hello.txt"), "hello.txt"}).status, 0);
            ASSERT_EQ(runTool({"dd", "if=" + part, "of=" + src, "bs=512", "seek=" + std::to_string(SOURCE),
                               "conv=notrunc", "status=none"})
                          .status,
                      0);
        } else {
            ASSERT_EQ(
                runTool({"mkfs.fat", "-F", c.what[3] == '1' ? "16" : "32", "-s", "1", "--offset",
                         std::to_string(SOURCE), "-h", std::to_string(SOURCE), src, std::to_string(c.sectors / 2)})
                    .status,
                0);
            ASSERT_EQ(runTool({"mcopy", "-i", src + "@@" + std::to_string(SOURCE * 512), dir.file("hello.txt"), "::/"})
                          .status,
                      0);
        }
        std::string name = std::string("moved-") + c.what;
        ToolResult backup =
            cli(src + "," + volume(), {"-mode:p2i", "-srcvol:C", "-dstvol:I", "-dstimg:" + name, "-timestamp:off"});
        ASSERT_EQ(backup.status, 0) << backup.output << log();

        std::string target = dir.file("moved-target.img");
        std::remove(target.c_str());
        ASSERT_TRUE(makeSparseFile(target, (TARGET + c.targetSectors + 2048) * 512));
        table = "label: dos\nstart=" + std::to_string(TARGET) + ", size=" + std::to_string(c.targetSectors) +
                ", type=" + c.type + "\n";
        ASSERT_EQ(runTool({"sfdisk", "-q", target}, table).status, 0);
        ToolResult run = cli(target + "," + volume(), {"-mode:i2p", "-srcvol:I", "-srcimg:" + name, "-dstvol:C"});
        ASSERT_EQ(run.status, 0) << run.output << log();

        std::string part = extract(target, TARGET, c.targetSectors, name + ".part");
        u8 boot[512], copy[512];
        ASSERT_TRUE(readAt(part, 0, boot, 512));
        EXPECT_EQ(getLE32(boot + 0x1C), TARGET) << "hidden sectors of the boot sector";
        u64 backupAt = ntfs ? getLE64(boot + 0x28) : c.what[3] == '3' ? getLE16(boot + 50) : 0;
        if (ntfs) EXPECT_LT(backupAt + 1, c.targetSectors) << "a file system smaller than its partition";
        if (backupAt) {
            ASSERT_TRUE(readAt(part, backupAt * 512, copy, 512));
            EXPECT_EQ(getLE32(copy + 0x1C), TARGET) << "hidden sectors of the backup at " << backupAt;
            EXPECT_EQ(std::memcmp(copy, boot, 512), 0) << "the backup is the boot sector";
        }
        std::string content;
        if (ntfs) {
            std::string fs = extract(target, TARGET, backupAt + 1, name + ".fs");
            ToolResult check = runTool({"ntfsfix", "-n", fs});
            EXPECT_EQ(check.status, 0) << check.output;
            EXPECT_NE(check.output.find("Checking the alternate boot sector... OK"), std::string::npos) << check.output;
            content = runTool({"ntfscat", fs, "hello.txt"}).output;
        } else {
            ToolResult check = runTool({"fsck.fat", "-n", part});
            EXPECT_EQ(check.status, 0) << check.output;
            EXPECT_EQ(check.output.find("differences between boot sector and its backup"), std::string::npos)
                << check.output;
            content = runTool({"mtype", "-i", part, "::/hello.txt"}).output;
        }
        EXPECT_EQ(content, "hello from the moved volume\n");
    }
}
