// Image backups of volumes and disks made by mkfs.fat, mtools and the disk
// fixture, into directory and FAT volumes, read back through the image
// reader and the decoder; estimates, careful reads and a target that fills up.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include "copycore/blocklist/BlockListDecoder.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "copycore/image/ImageFolder.h"
#include "copycore/imaging/ImageBackupTask.h"
#include "copycore/imaging/ImagingCopyTask.h"
#include "copycore/transfer/StreamJobs.h"
#include "copycore/volinfo/VolumeInfo.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/system/Thd.h"
#include "platform/windiskadmin/HostDrives.h"
#include "platform/winbridge/W32FileSys.h"
#include "tests/support/TestSupport.h"
#include "tests/support/BlockSinks.h"

using testsupport::MapSink;

using testsupport::TempDir;

namespace {
Ref<String> S(const char* s) { return String::create(s); }

// Every decoded block of a stream, by number.

std::string makeFatVolume(const TempDir& tmp) {
    std::string img = tmp.file("fat.img");
    EXPECT_TRUE(testsupport::makeSparseFile(img, 64ull << 20));
    EXPECT_EQ(testsupport::runTool({"mkfs.fat", "-F", "32", "-n", "IMGSRC", img}).status, 0);
    std::string payload;
    for (int i = 0; i < 300000; ++i) payload += char('a' + (i * 7) % 26);
    testsupport::writeFile(tmp.file("big.txt"), payload);
    testsupport::writeFile(tmp.file("pagefile.sys"), std::string(256 * 1024, 'P'));
    EXPECT_EQ(testsupport::runTool({"mcopy", "-i", img, tmp.file("big.txt"), tmp.file("pagefile.sys"), "::/"}).status,
              0);
    return img;
}

void waitFor(const Ref<CopyTask>& task) {
    ASSERT_TRUE(testsupport::waitUntil([&] { return task->isFinished(); }, testsupport::TASK_HANG_MS, 50));
}

std::map<u64, std::string> decodeStream(const Ref<ImageStreamReader>& stream) {
    Ref<MapSink> sink(new MapSink());
    Ref<BlockListDecoder> decoder = BlockListDecoder::create(sink);
    Ref<DecodeJob> decode = DecodeJob::create(decoder);
    decode->attachReader(stream);
    for (int guard = 0; guard < 100000 && !decoder->atEnd(); ++guard) {
        decode->run();
        decode->waitDone();
        if (decode->consumed == 0) break;
    }
    EXPECT_TRUE(decoder->atEnd());
    return sink->blocks;
}
Ref<Medium> wholeDevice(const Ref<BlockDev>& dev) { return Ref<Medium>(new Medium(dev, ALL_ONES64, nullptr)); }

Ref<BackupSettings> settingsNamed(const char* name) {
    Ref<BackupSettings> s = BackupSettings::create();
    s->setName(S(name));
    s->setCacheSize(0x20000);
    return s;
}

// An image of source on the directory volume of letter, run to its end.
Ref<CopyTask> imageOnto(char letter, const Ref<BlockDev>& source, const Ref<BackupSettings>& settings) {
    Ref<TList<u32>> volumes = TList<u32>::create();
    volumes->add(u32(letter - 'A'));
    Ref<CopyTask> task = ImagingCopyTask::createImageW32(wholeDevice(source), volumes, settings);
    EXPECT_EQ(task->errorCode(), 0u);
    task->start();
    waitFor(task);
    return task;
}

Ref<ImageFileReader> readImage(char letter, const Ref<String>& name) {
    return ImageFileReader::create(FileAccessorFactory::createW32(W32FileSys::create(), u32(letter - 'A')),
                                   S("Duplora Images"), name);
}

// A directory volume for the scope of a test.
struct MappedVolume {
    MappedVolume(char letter, const std::string& dir) : letter(letter) { W32FileSys::mapVolume(letter, dir); }
    ~MappedVolume() { W32FileSys::mapVolume(letter, ""); }
    char letter;
};
}  // namespace

TEST(ImageBackup, VolumeToDirectoryVolumeDecodesToTheSourceAndLeavesThePageFileOut) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    TempDir tmp, target;
    std::string img = makeFatVolume(tmp);
    W32FileSys::mapVolume('V', target.path());
    Ref<FileBlockDev> dev = FileBlockDev::create(img, false);
    ASSERT_TRUE(dev);
    Ref<VolumeInfo> info = VolumeInfo::create(dev);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->fsName()->equals(S("FAT32")));
    u32 error = 9;
    Ref<FileExtentList> page = info->fileAreas(S("/PAGEFILE.SYS"), &error);
    ASSERT_TRUE(page);
    EXPECT_EQ(error, 0u);
    ASSERT_GE(page->size(), 1u);

    for (u32 compression : {0u, 1u}) {
        Ref<BackupSettings> settings = BackupSettings::create();
        settings->setName(S(compression ? "packed" : "plain"));
        settings->setCompression(compression);
        settings->setCacheSize(0x20000);
        settings->setVerify(true);
        Ref<TList<u32>> volumes = TList<u32>::create();
        volumes->add('V' - 'A');
        Ref<CopyTask> task = ImagingCopyTask::createImageW32(
            Ref<Medium>(new Medium(Ref<BlockDev>(dev), ALL_ONES64, nullptr)), volumes, settings);
        ASSERT_EQ(task->errorCode(), 0u);
        task->start();
        waitFor(task);
        EXPECT_EQ(task->errorCode(), 0u);
        EXPECT_TRUE(task->copyPassDone());
        EXPECT_TRUE(task->verifyPassDone());
        EXPECT_EQ(task->verifyErrors(), 0u);
        EXPECT_TRUE(settings->getName()->equals(S(compression ? "packed.img" : "plain.img")));

        Ref<ImageFileReader> reader = ImageFileReader::create(
            FileAccessorFactory::createW32(W32FileSys::create(), 'V' - 'A'), S("Duplora Images"), settings->getName());
        ASSERT_TRUE(reader && reader->container());
        Ref<ImageStreamReader> stream = reader->openStream(0);
        ASSERT_TRUE(stream);
        EXPECT_FALSE(reader->openStream(1));
        std::map<u64, std::string> blocks = decodeStream(stream);
        ASSERT_FALSE(blocks.empty());
        std::string disk = testsupport::readFile(img);
        for (auto& b : blocks) ASSERT_EQ(b.second, disk.substr(b.first * 512, 512)) << b.first;
        // the page file's clusters are not in the image; the big file's are
        for (u32 i = 0; i < page->size(); ++i)
            for (u64 s = page->get(i).first; s < page->get(i).first + page->get(i).count; ++s)
                EXPECT_EQ(blocks.count(s), 0u) << s;
        EXPECT_EQ(blocks.count(0), 1u);

        // the same name again is refused before anything is written
        Ref<BackupSettings> again = BackupSettings::create();
        again->setName(S(compression ? "packed" : "plain"));
        EXPECT_EQ(ImagingCopyTask::createImageW32(Ref<Medium>(new Medium(Ref<BlockDev>(dev), ALL_ONES64, nullptr)),
                                                  volumes, again)
                      ->errorCode(),
                  CopyTask::ERROR_IMAGE_EXISTS);
    }
    W32FileSys::mapVolume('V', "");
}

// A raw image: the data file holds the source's sectors as they are, on a
// directory volume and inside a FAT volume (read back by mtools), and a
// target without room is refused before anything is written on it.
TEST(ImageBackup, RawImageDataFilesHoldTheSourceSectors) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    TempDir tmp, target;
    std::string img = makeFatVolume(tmp);
    std::string disk = testsupport::readFile(img);
    Ref<FileBlockDev> dev = FileBlockDev::create(img, false);
    ASSERT_TRUE(dev);
    auto source = [&] { return Ref<Medium>(new Medium(Ref<BlockDev>(dev), ALL_ONES64, nullptr)); };
    auto settingsFor = [](const char* name) {
        Ref<BackupSettings> s = BackupSettings::create();
        s->setName(S(name));
        s->setPhysical(true);
        s->setCopyFreeAreas(false);
        s->setCacheSize(0x20000);
        s->setVerify(true);
        return s;
    };

    W32FileSys::mapVolume('V', target.path());
    Ref<TList<u32>> volumes = TList<u32>::create();
    volumes->add('V' - 'A');
    Ref<BackupSettings> settings = settingsFor("raw");
    Ref<CopyTask> task = ImagingCopyTask::createImageW32(source(), volumes, settings);
    ASSERT_EQ(task->errorCode(), 0u);
    EXPECT_TRUE(settings->getCopyFreeAreas());
    task->start();
    waitFor(task);
    EXPECT_EQ(task->errorCode(), 0u);
    EXPECT_EQ(task->verifyErrors(), 0u);
    EXPECT_TRUE(testsupport::readFile(target.file("Duplora Images/raw.img/data")) == disk);
    Ref<ImageFileReader> reader = ImageFileReader::create(
        FileAccessorFactory::createW32(W32FileSys::create(), 'V' - 'A'), S("Duplora Images"), S("raw.img"));
    ASSERT_TRUE(reader && reader->container());
    Ref<StreamDescriptor> d = reader->container()->streamAt(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->blockCount, disk.size() / 512);
    EXPECT_EQ(d->length, disk.size());
    EXPECT_EQ(d->highestBlock, disk.size() / 512 - 1);
    EXPECT_EQ(ImagingCopyTask::createImageW32(source(), volumes, settingsFor("raw"))->errorCode(),
              CopyTask::ERROR_IMAGE_EXISTS);
    W32FileSys::mapVolume('V', "");

    // the same inside a FAT volume given as a device
    std::string vol = tmp.file("target.img");
    ASSERT_TRUE(testsupport::makeSparseFile(vol, 96ull << 20));
    ASSERT_EQ(testsupport::runTool({"mkfs.fat", "-F", "32", vol}).status, 0);
    {
        Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
        targets->add(Ref<Medium>(new Medium(Ref<BlockDev>(FileBlockDev::create(vol, true)), ALL_ONES64, nullptr)));
        task = ImagingCopyTask::createImage(source(), targets, settingsFor("onfat"));
        ASSERT_EQ(task->errorCode(), 0u);
        task->start();
        waitFor(task);
        EXPECT_EQ(task->errorCode(), 0u);
        task = nullptr;
    }
    std::string out = tmp.file("data.out");
    ASSERT_EQ(testsupport::runTool({"mcopy", "-n", "-i", vol, "::/Duplora Images/onfat.img/data", out}).status, 0);
    EXPECT_TRUE(testsupport::readFile(out) == disk);
    if (testsupport::haveTool("fsck.fat")) { EXPECT_EQ(testsupport::runTool({"fsck.fat", "-n", vol}).status, 0); }

    // a FAT volume smaller than the source: no room, and no image folder made
    std::string small = tmp.file("small.img");
    ASSERT_TRUE(testsupport::makeSparseFile(small, 8ull << 20));
    ASSERT_EQ(testsupport::runTool({"mkfs.fat", small}).status, 0);
    Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
    targets->add(Ref<Medium>(new Medium(Ref<BlockDev>(FileBlockDev::create(small, true)), ALL_ONES64, nullptr)));
    EXPECT_EQ(ImagingCopyTask::createImage(source(), targets, settingsFor("toolarge"))->errorCode(),
              CopyTask::ERROR_NO_SPACE);
    targets = nullptr;
    EXPECT_NE(testsupport::runTool({"mdir", "-i", small, "::/Duplora Images"}).status, 0);
}

// The estimate is what the application weighs against a target's room: it
// stays within a few percent of the uncompressed image, whose boot area and
// extended tables are streams of their own, with the free areas and without.
TEST(ImageBackup, EstimateIsCloseToTheUncompressedDiskImage) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mke2fs", "mkntfs", "ntfscp", "mcopy"}) REQUIRE_TOOL(tool);
    TempDir tmp, target;
    ASSERT_EQ(testsupport::runFixture("mbr-three-fs.sh", {tmp.path()}).status, 0);
    MappedVolume v('V', target.path());
    Ref<FileBlockDev> dev = FileBlockDev::create(tmp.file("disk.img"), false);
    ASSERT_TRUE(dev);
    for (bool copyFree : {false, true}) {
        SCOPED_TRACE(copyFree ? "with free areas" : "without free areas");
        Ref<BackupSettings> settings = settingsNamed(copyFree ? "free" : "used");
        settings->setCopyFreeAreas(copyFree);
        Ref<CopyTask> task = imageOnto('V', Ref<BlockDev>(dev), settings);
        ASSERT_TRUE(task->copyPassDone());
        Ref<ImageFileReader> reader = readImage('V', settings->getName());
        ASSERT_TRUE(reader && reader->container());
        u64 bytes = 0;
        for (u32 i = 0; i < reader->container()->streamCount(); ++i) bytes += reader->container()->streamAt(i)->length;
        double sectors = double(bytes) / 512;
        double estimate = double(ImagingCopyTask::estimateImageSize(wholeDevice(Ref<BlockDev>(dev)), true, copyFree));
        EXPECT_NEAR(estimate / sectors, 1.0, 0.03) << estimate << " estimated for " << sectors;
    }
}

// With GentleRead an unreadable block costs only itself: every other block of
// the volume is in the image as the source holds it, the unreadable ones are
// absent or zeros, and their number is reported.
TEST(ImageBackup, GentleReadKeepsEveryReadableBlockAndReportsTheOthers) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    TempDir tmp, target;
    std::string img = makeFatVolume(tmp);
    std::string disk = testsupport::readFile(img);
    MappedVolume v('V', target.path());
    Ref<FileBlockDev> file = FileBlockDev::create(img, false);
    ASSERT_TRUE(file);
    Ref<VolumeInfo> info = VolumeInfo::create(file);
    u32 error = 9;
    Ref<FileExtentList> big = info ? info->fileAreas(S("/BIG.TXT"), &error) : nullptr;
    ASSERT_TRUE(big && big->size() >= 1);
    u64 at = big->get(0).first;
    ASSERT_GE(big->get(0).count, 200u);
    // lone blocks and a run of three
    std::vector<u64> bad = {at + 3, at + 100, at + 101, at + 102, at + 255};

    EXPECT_TRUE(imageOnto('V', Ref<BlockDev>(file), settingsNamed("clean"))->copyPassDone());
    Ref<ImageFileReader> cleanImage = readImage('V', S("clean.img"));
    ASSERT_TRUE(cleanImage && cleanImage->container());
    std::map<u64, std::string> clean = decodeStream(cleanImage->openStream(0));
    for (u64 b : bad) ASSERT_EQ(clean.count(b), 1u) << b;

    Ref<FaultBlockDev> faulty = FaultBlockDev::create(Ref<BlockDev>(file));
    for (u64 b : bad) faulty->failRead(b);
    Ref<BackupSettings> settings = settingsNamed("gentle");
    settings->setGentleRead(true);
    Ref<CopyTask> task = imageOnto('V', Ref<BlockDev>(faulty), settings);
    EXPECT_TRUE(task->copyPassDone());
    EXPECT_EQ(task->readErrors(), bad.size());
    Ref<ImageFileReader> reader = readImage('V', S("gentle.img"));
    ASSERT_TRUE(reader && reader->container());
    EXPECT_FALSE(reader->container()->streamAt(0)->incomplete);
    std::map<u64, std::string> blocks = decodeStream(reader->openStream(0));
    for (const auto& b : clean) {
        bool unreadable = std::find(bad.begin(), bad.end(), b.first) != bad.end();
        auto got = blocks.find(b.first);
        if (unreadable) {
            if (got != blocks.end()) { EXPECT_EQ(got->second, std::string(512, '\0')) << b.first; }
        } else {
            ASSERT_TRUE(got != blocks.end()) << b.first;
            EXPECT_EQ(got->second, disk.substr(b.first * 512, 512)) << b.first;
        }
    }
}

namespace {
// A volume that another program fills after the backup asked for its room:
// the first question gets more room than there is.
class FillingVolume : public FileAccessorFactory {
public:
    explicit FillingVolume(const Ref<FileAccessorFactory>& inner) : inner(inner) {}
    Ref<InFilter> openRead(const Ref<String>& p) override { return inner->openRead(p); }
    Ref<OutFilter> openWrite(const Ref<String>& p, u64 max) override { return inner->openWrite(p, max); }
    Ref<DirIterator> openDirectory(const Ref<String>& p) override { return inner->openDirectory(p); }
    Ref<String> joinPath(const Ref<String>& d, const Ref<String>& n) override { return inner->joinPath(d, n); }
    bool exists(const Ref<String>& p) override { return inner->exists(p); }
    u64 freeSectors() override { return asked++ ? inner->freeSectors() : 1ull << 30; }
    bool setAttribute(const Ref<String>& p, const Ref<String>& n, const Ref<String>& v) override {
        return inner->setAttribute(p, n, v);
    }
    bool flush() override { return inner->flush(); }
    Ref<File> openFile(const Ref<String>& p, u32 flags) override { return inner->openFile(p, flags); }

private:
    Ref<FileAccessorFactory> inner;
    u32 asked = 0;
};
}  // namespace

// Backs source up onto one target until the task reports an error or ends,
// then aborts it; the code it reported, and whether its copy pass was done.
u32 backUpUntilError(const Ref<FileBlockDev>& source, const Ref<FileAccessorFactory>& target, const char* name,
                     bool* copyPassDone) {
    Ref<TList<Ref<ImageAccessorFactory>>> targets = TList<Ref<ImageAccessorFactory>>::create();
    targets->add(ImageAccessorFactory::createForAccessor(target));
    Ref<BackupSettings> settings = settingsNamed(name);
    Ref<PMem> memory = PMem::create(settings->getCacheSize());
    if (!memory) {
        ADD_FAILURE() << "no transfer memory";
        return 0;
    }
    source->attachSharedBuffer(memory);
    Ref<ImageBackupTask> task = ImageBackupTask::create(wholeDevice(Ref<BlockDev>(source)), memory, targets, settings);
    if (!task) {
        ADD_FAILURE() << "no task";
        return 0;
    }
    task->start();
    testsupport::waitUntil([&] { return task->errorCode() != 0 || task->isFinished(); }, testsupport::TASK_HANG_MS, 50);
    u32 code = task->errorCode();
    task->pause();
    task->abort();
    waitFor(Ref<CopyTask>(task));
    *copyPassDone = task->copyPassDone();
    return code;
}

// A target that fills up while the image is written: the task reports no
// room (not a failed write), the image stays marked incomplete, and the
// volume is left clean for fsck.fat.
TEST(ImageBackup, TargetThatFillsUpIsReportedFullAndTheImageStaysIncomplete) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    TempDir tmp;
    std::string img = makeFatVolume(tmp);
    std::string small = tmp.file("small.img");
    ASSERT_TRUE(testsupport::makeSparseFile(small, 1ull << 20));
    ASSERT_EQ(testsupport::runTool({"mkfs.fat", small}).status, 0);
    {
        Ref<FileBlockDev> dev = FileBlockDev::create(img, false);
        Ref<FATFileSystem> fat = FATFileSystem::checkMount(Ref<BlockDev>(FileBlockDev::create(small, true)));
        ASSERT_TRUE(dev && fat);
        bool copied = true;
        EXPECT_EQ(
            backUpUntilError(dev, Ref<FileAccessorFactory>(new FillingVolume(FileAccessorFactory::createFAT(fat))),
                             "filled.img", &copied),
            CopyTask::ERROR_NO_SPACE);
        EXPECT_FALSE(copied);

        Ref<ImageFileReader> reader =
            ImageFileReader::create(FileAccessorFactory::createFAT(fat), S("Duplora Images"), S("filled.img"));
        ASSERT_TRUE(reader && reader->container());
        ASSERT_GE(reader->container()->streamCount(), 1u);
        EXPECT_TRUE(reader->descriptor()->hasIncompleteStreams());
    }
    testsupport::ToolResult fsck = testsupport::runTool({"fsck.fat", "-n", small});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// A backup stopped before its streams were all written leaves an image that
// reads as incomplete, also when it stopped before the first stream began.
TEST(ImageBackup, AStoppedBackupLeavesItsImageIncomplete) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    TempDir tmp, target;
    std::string img = makeFatVolume(tmp);
    MappedVolume v('V', target.path());
    for (u32 waitMs : {0u, 300u}) {
        SCOPED_TRACE(waitMs);
        Ref<FaultBlockDev> slow = FaultBlockDev::create(Ref<BlockDev>(FileBlockDev::create(img, false)));
        slow->setDelay(20);
        std::string name = "stopped" + std::to_string(waitMs);
        Ref<TList<u32>> volumes = TList<u32>::create();
        volumes->add(u32('V' - 'A'));
        Ref<CopyTask> task =
            ImagingCopyTask::createImageW32(wholeDevice(Ref<BlockDev>(slow)), volumes, settingsNamed(name.c_str()));
        ASSERT_EQ(task->errorCode(), 0u);
        task->start();
        Thd::sleep(waitMs);
        task->pause();
        task->abort();
        waitFor(task);
        EXPECT_FALSE(task->copyPassDone());
        task = nullptr;
        Ref<ImageFileReader> reader = readImage('V', S((name + ".img").c_str()));
        ASSERT_TRUE(reader && reader->container());
        EXPECT_TRUE(reader->descriptor()->hasIncompleteStreams());
    }
}

// A FAT target whose device refuses writes in the middle of the image: the
// task pauses with the write-error code and never reports the image done.
TEST(ImageBackup, FailingWritesOnAFatTargetFailTheImage) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    TempDir tmp;
    std::string img = makeFatVolume(tmp);
    std::string target = tmp.file("target.img");
    ASSERT_TRUE(testsupport::makeSparseFile(target, 16ull << 20));
    ASSERT_EQ(testsupport::runTool({"mkfs.fat", "-F", "16", target}).status, 0);
    Ref<FaultBlockDev> faulty = FaultBlockDev::create(Ref<BlockDev>(FileBlockDev::create(target, true)));
    Ref<FATFileSystem> fat = FATFileSystem::checkMount(Ref<BlockDev>(faulty));
    ASSERT_TRUE(fat);
    // From 128 KiB into the data region on, nothing can be written.
    for (u64 s = fat->getFirstDataSector() + 256; s < faulty->blockCount(); ++s) faulty->failWrite(s);
    Ref<FileBlockDev> dev = FileBlockDev::create(img, false);
    ASSERT_TRUE(dev);
    bool copied = true;
    EXPECT_EQ(backUpUntilError(dev, FileAccessorFactory::createFAT(fat), "failing.img", &copied),
              CopyTask::ERROR_WRITE_PAUSED);
    EXPECT_FALSE(copied);
}

// The room the application is told for a hosted letter: a partition that no
// mount holds answers through our own driver, as much as mtools and ntfsinfo
// see; an ext4 partition and a letter that is no volume take no images.
TEST(ImageBackup, PartitionLettersTellTheirRoom) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mke2fs", "mkntfs", "ntfscp", "mcopy", "mdir", "ntfsinfo"})
        REQUIRE_TOOL(tool);
    TempDir tmp;
    ASSERT_EQ(testsupport::runFixture("mbr-three-fs.sh", {tmp.path()}).status, 0);
    std::string disk = tmp.file("disk.img");
    setenv(HostDrives::SETTING, disk.c_str(), 1);
    auto digits = [](const std::string& text) {
        std::string d;
        for (char c : text)
            if (c >= '0' && c <= '9') d += c;
        return d.empty() ? ALL_ONES64 : std::stoull(d);
    };
    auto fatFree = [&](u64 start) {
        std::string out = testsupport::runTool({"mdir", "-i", disk + "@@" + std::to_string(start * 512), "::/"}).output;
        size_t end = out.find(" bytes free");
        size_t begin = out.rfind('\n', end);
        return end == std::string::npos ? ALL_ONES64 : digits(out.substr(begin + 1, end - begin - 1)) / 512;
    };
    auto ntfsFree = [&](u64 start, u64 sectors) {
        std::string part = tmp.file("ntfs.part");
        std::string bytes = testsupport::readFile(disk).substr(start * 512, sectors * 512);
        testsupport::writeFile(part, bytes);
        std::string out = testsupport::runTool({"ntfsinfo", "-m", part}).output;
        auto field = [&](const char* name) {
            size_t at = out.find(name);
            return at == std::string::npos ? ALL_ONES64 : digits(out.substr(at, out.find_first_of("\n(", at) - at));
        };
        return field("Free Clusters:") * (field("Cluster Size:") / 512);
    };
    struct Case {
        char letter;
        bool usable;
        u64 free;
    } cases[] = {{'C', true, fatFree(2048)},
                 {'D', false, 0},
                 {'E', true, ntfsFree(104448, 32768)},
                 {'F', true, fatFree(139264)},
                 {'Z', false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter));
        u64 free = 7;
        EXPECT_EQ(ImagingCopyTask::canStoreImagesW32(u32(c.letter - 'A'), &free), c.usable);
        EXPECT_EQ(free, c.free);
    }
    unsetenv(HostDrives::SETTING);
}
