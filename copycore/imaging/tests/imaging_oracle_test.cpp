// Image backups of a FAT32 volume made by mkfs.fat and mtools, into a
// directory volume, read back through the image reader and the decoder.
#include <gtest/gtest.h>
#include <map>
#include "copycore/blocklist/BlockListDecoder.h"
#include "copycore/image/ImageFolder.h"
#include "copycore/imaging/ImagingCopyTask.h"
#include "copycore/transfer/StreamJobs.h"
#include "copycore/volinfo/VolumeInfo.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/system/Thd.h"
#include "platform/winbridge/W32FileSys.h"
#include "tests/support/TestSupport.h"

using testsupport::TempDir;

namespace {
Ref<String> S(const char* s) { return String::create(s); }

// Every decoded block of a stream, by number.
class MapSink : public BlockSink {
public:
    bool writeBlock(u64 block, const Ref<InStrm>& data) override {
        std::string b(512, '\0');
        data->read(b.data(), 512);
        blocks[block] = b;
        return true;
    }
    u32 blockSize() override { return 512; }
    std::map<u64, std::string> blocks;
};

std::string makeFatVolume(const TempDir& tmp) {
    std::string img = tmp.file("fat.img");
    EXPECT_TRUE(testsupport::makeSparseFile(img, 64ull << 20));
    EXPECT_EQ(testsupport::runTool({"mkfs.fat", "-F", "32", "-n", "IMGSRC", img}).status, 0);
    std::string payload;
    for (int i = 0; i < 300000; ++i) payload += char('a' + (i * 7) % 26);
    testsupport::writeFile(tmp.file("big.txt"), payload);
    testsupport::writeFile(tmp.file("pagefile.sys"), std::string(256 * 1024, 'P'));
    EXPECT_EQ(testsupport::runTool({"mcopy", "-i", img, tmp.file("big.txt"), tmp.file("pagefile.sys"), "::/"}).status, 0);
    return img;
}

void waitFor(const Ref<CopyTask>& task) {
    for (int i = 0; i < 600 && !task->isFinished(); ++i) Thd::sleep(50);
    ASSERT_TRUE(task->isFinished());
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
                                                  volumes, again)->errorCode(),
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
    Ref<ImageFileReader> reader = ImageFileReader::create(FileAccessorFactory::createW32(W32FileSys::create(), 'V' - 'A'),
                                                          S("Duplora Images"), S("raw.img"));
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
    if (testsupport::haveTool("fsck.fat")) {
        EXPECT_EQ(testsupport::runTool({"fsck.fat", "-n", vol}).status, 0);
    }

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
