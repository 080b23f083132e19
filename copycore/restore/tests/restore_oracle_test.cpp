// Images on an NTFS partition are read without writing the drive that holds them.
#include <gtest/gtest.h>
#include <cstdlib>
#include "copycore/imaging/ImagingCopyTask.h"
#include "copycore/imaging/BackupSettings.h"
#include "copycore/restore/RestoreSettings.h"
#include "copycore/source/CopySource.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/system/Thd.h"
#include "platform/windiskadmin/HostDrives.h"
#include "tests/support/TestSupport.h"

using testsupport::TempDir;

namespace {
Ref<String> S(const char* s) { return String::create(s); }

Ref<Medium> wholeDevice(const Ref<BlockDev>& dev) { return Ref<Medium>(new Medium(dev, ALL_ONES64, nullptr)); }

void waitFor(const Ref<CopyTask>& task) {
    testsupport::waitUntil([&] { return task->isFinished(); }, testsupport::TASK_HANG_MS, 50);
    ASSERT_TRUE(task->isFinished());
}

// A FAT32 volume holding a few files, the source of the image.
std::string makeFatVolume(const TempDir& tmp) {
    std::string img = tmp.file("fat.img");
    EXPECT_TRUE(testsupport::makeSparseFile(img, 64ull << 20));
    EXPECT_EQ(testsupport::runTool({"mkfs.fat", "-F", "32", img}).status, 0);
    testsupport::writeFile(tmp.file("big.txt"), std::string(300000, 'b'));
    EXPECT_EQ(testsupport::runTool({"mcopy", "-i", img, tmp.file("big.txt"), "::/"}).status, 0);
    return img;
}
}  // namespace

// Listing and restoring the images on an NTFS partition, through its hosted
// letter and as a medium, leave every byte of the drive that holds them as
// it was.
TEST(ImageSources, ListingAndRestoringNeverWriteTheImagesVolume) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mke2fs", "mkntfs", "ntfscp", "mcopy", "sha256sum"})
        REQUIRE_TOOL(tool);
    TempDir tmp;
    ASSERT_EQ(testsupport::runFixture("mbr-three-fs.sh", {tmp.path()}).status, 0);
    std::string disk = tmp.file("disk.img");
    setenv(HostDrives::SETTING, disk.c_str(), 1);
    const u32 letterE = u32('E' - 'A');  // the NTFS partition at 104448
    std::string sourceImg = makeFatVolume(tmp);
    {
        Ref<TList<u32>> volumes = TList<u32>::create();
        volumes->add(letterE);
        Ref<CopyTask> task = ImagingCopyTask::createImageW32(
            wholeDevice(Ref<BlockDev>(FileBlockDev::create(sourceImg, false))), volumes, [] {
                Ref<BackupSettings> b = BackupSettings::create();
                b->setName(S("kept.img"));
                return b;
            }());
        ASSERT_EQ(task->errorCode(), 0u);
        task->start();
        waitFor(task);
        ASSERT_EQ(task->errorCode(), 0u);
    }
    auto sha = [&] { return testsupport::runTool({"sha256sum", disk}).output.substr(0, 64); };
    std::string before = sha();
    auto restoreFrom = [&](const Ref<CopySourceImage>& source) {
        ASSERT_TRUE(source);
        source->setSelectedStream(0xFFFFFFFF);
        std::string target = tmp.file("restored.img");
        ASSERT_TRUE(testsupport::makeSparseFile(target, 64ull << 20));
        Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
        targets->add(wholeDevice(Ref<BlockDev>(FileBlockDev::create(target, true))));
        Ref<RestoreSettings> settings = RestoreSettings::create();
        settings->setName(S("kept.img"));
        Ref<CopyTask> task = ImagingCopyTask::restoreImage(source, targets, settings);
        ASSERT_TRUE(task);
        ASSERT_EQ(task->errorCode(), 0u);
        task->start();
        waitFor(task);
        EXPECT_EQ(task->errorCode(), 0u);
        EXPECT_TRUE(task->copyPassDone());
    };
    // Through the hosted letter of the partition.
    Ref<TList<Ref<ImageDescriptor>>> listed = ImagingCopyTask::listImagesW32(letterE);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(ImagingCopyTask::analyzeAreasW32(letterE, S("kept.img")));
    restoreFrom(CopySourceImage::create(letterE, S("kept.img")));
    EXPECT_EQ(sha(), before) << "listing or restoring through the letter wrote the drive";
    // The partition as a medium of the drive, opened for writing as drives are.
    Ref<Medium> partition(new Medium(Ref<BlockDev>(FileBlockDev::create(disk, true)), 104448, S("disk")));
    EXPECT_EQ(ImagingCopyTask::listImages(partition)->size(), 1u);
    restoreFrom(CopySourceImage::create(partition, S("kept.img")));
    EXPECT_EQ(sha(), before) << "listing or restoring from the medium wrote the drive";
    unsetenv(HostDrives::SETTING);
}
