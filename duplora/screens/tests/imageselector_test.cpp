/*
 * Checks the image page in its two roles, as target and as source, together with the file name
 * filter and the conversion of blocks to sectors. The fixture makes FAT disks, writes a real image
 * to C: with a copy task and scans the drives again; a page opened afterwards is worked by
 * clicking the texts it shows. Sizes come from a fixed estimate handed to the page, so the
 * expected figures are exact. The speed tests run on their own, and the test steps the app until
 * they end.
 */
#include "copycore/imaging/BackupSettings.h"
#include "copycore/imaging/ImagingCopyTask.h"
#include "duplora/dialogs/MessageDialogs.h"
#include "duplora/dialogs/SpeedMeasure.h"
#include "duplora/dialogs/SpeedTest.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/screens/FileNameFilter.h"
#include "duplora/screens/ImageSelector.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include <fstream>
#include "ScreenKit.h"

namespace {
// A finished estimate of a device with the given block size, in its blocks.
class FixedEstimate : public DriveInfoTask {
public:
    FixedEstimate(u64 lean, u64 plain, u32 block) : a(lean), b(plain), size(block) {}
    u64 estimateA() override { return a; }
    u64 estimateB() override { return b; }
    // B and C give the same figure, so a test using this estimate cannot tell which of the two the
    // page reads.
    u64 estimateC() override { return b; }
    bool isDone() override { return true; }
    u32 blockSize() override { return size; }

private:
    u64 a, b;
    u32 size;
};

class ImageSelectorTest : public PageTest {
protected:
    // Drive 0 with two FAT volumes (C:, D:), drive 1 with one (E:); C: holds
    // the image "Saved" of a 2 MiB source.
    void drives() {
        // The second volume starts where the first ends: 2048 + 40960 = 43008. Both are 20 MiB.
        screenfixtures::makeDisk(dir, "a.img", 64, "2048,40960,6\n43008,40960,6\n", {{2048, 40960}, {43008, 40960}});
        screenfixtures::makeDisk(dir, "b.img", 32, "2048,20480,6\n", {{2048, 20480}});
        screenfixtures::useDrives(dir, "a.img,b.img");
        std::string source = dir.file("source.img");
        ASSERT_TRUE(testsupport::makeSparseFile(source, 2ull << 20));
        Ref<TList<u32>> volumes = TList<u32>::create();
        // Volumes are numbered from A = 0, so C: is 2.
        volumes->add(u32('C' - 'A'));
        Ref<BackupSettings> settings = BackupSettings::create();
        settings->setName(String::create("Saved.img"));
        Ref<CopyTask> task = ImagingCopyTask::createImageW32(
            Ref<Medium>(new Medium(Ref<BlockDev>(FileBlockDev::create(source, false)), ALL_ONES64, nullptr)), volumes,
            settings);
        // Creating the task can already leave an error, so the code is checked before the start
        // and again after the end.
        ASSERT_EQ(task->errorCode(), 0u);
        task->start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return task->isFinished(); }, testsupport::TASK_HANG_MS, 20));
        ASSERT_EQ(task->errorCode(), 0u);
        // The first scan ran before the image was written; this one lets pages opened later work
        // from the volumes as they are now.
        DplHW::requestRescan();
        DplHW::waitForScan();
    }
    Ref<ImageSelector> open(bool target) {
        Ref<ImageSelector> s = ImageSelector::create(changes, target);
        show(s);
        return s;
    }
    // Gives the whole text that holds part, or an empty string when no visible component drew it.
    // Settling first matters because the search reads what the last paint drew.
    std::string shows(const std::string& part) {
        settle();
        Ref<Comp> c = findShowing(PageTest::page->content(), part);
        if (!c) return "";
        for (const Comp::DrawnText& t : c->drawnTexts())
            if (t.text.find(part) != std::string::npos) return t.text;
        return "";
    }
    // Types into the name field, the first component of the box under the heading.
    void typeName(const std::string& text) {
        settle();
        Ref<Comp> heading = findShowing(PageTest::page->content(), "#399");
        ASSERT_TRUE(heading);
        Ref<Comp> column = heading->parent();
        // The box is found by its place, as the sibling right after the heading, so a change in
        // the column's order breaks this helper.
        Ref<Comp> box = column->child(u32(column->indexOf(heading) + 1));
        click(at(box->child(1), 6, 6));
        // End puts the caret behind the text already there, so repeated calls append: "saved"
        // followed by "x" becomes "savedx".
        run("key End\ntype " + text);
        settle();
    }
};

TEST(FileNameFilter, PassesFileNameCharactersOnly) {
    Ref<FileNameFilter> names = FileNameFilter::create();
    Ref<AcceptAllFilter> all = AcceptAllFilter::create();
    // A filter returns the character to keep it and 0 to drop it. Bytes from 0x80 up count as name
    // characters too.
    for (char c : std::string("Az09!#$%&'()-@^_`{}~\xE9\x80\xFF")) {
        EXPECT_EQ(names->filter(c), c) << int(c);
        EXPECT_EQ(all->filter(c), c);
    }
    for (char c : std::string(" .\"*+,/:;<=>?[\\]|\x7F\x01\t")) {
        EXPECT_EQ(names->filter(c), 0) << int(c);
        EXPECT_EQ(all->filter(c), c);
    }
}

// Hosted volumes report a block size of 0: that once divided by nothing.
// Larger blocks count as several 512-byte sectors, on 4K drives too.
TEST(BlocksToSectors, SmallBlocksCountOnceAndLargeOnesAsSeveral) {
    struct Case {
        u64 blocks;
        u32 blockSize;
        u64 sectors;
    };
    // A block size below 512, 0 included, leaves the count as it is; 100 blocks of 4096 bytes are
    // 100 * 8 = 800 sectors.
    for (const Case& c :
         {Case{100, 0, 100}, Case{100, 256, 100}, Case{100, 512, 100}, Case{100, 1024, 200}, Case{100, 4096, 800}})
        EXPECT_EQ(blocksToSectors(c.blocks, c.blockSize), c.sectors) << c.blockSize;
}

// Marks the FAT16 volume at sector start as not cleanly unmounted: the
// clean bit of FAT entry 1 goes off in every FAT copy.
void markDirty(const std::string& path, u64 start) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char bpb[0x18];
    f.seekg(std::streamoff(start * 512));
    f.read(reinterpret_cast<char*>(bpb), sizeof bpb);
    // Little-endian fields of the boot sector: reserved sectors at 0x0E, number of FATs at 0x10,
    // sectors per FAT at 0x16. The 0x18 bytes read end just behind the last one.
    u32 reserved = bpb[0x0E] | bpb[0x0F] << 8, fats = bpb[0x10], fatSectors = bpb[0x16] | bpb[0x17] << 8;
    for (u32 k = 0; k < fats; ++k) {
        // A FAT16 entry has two bytes, so entry 1 lies at bytes 2 and 3 of the FAT. Its top bit,
        // the clean flag, is in the high byte at offset 3. The sum counts in 512-byte sectors.
        std::streamoff at = std::streamoff((start + reserved + u64(k) * fatSectors) * 512 + 3);
        char high = 0;
        f.seekg(at);
        f.get(high);
        // Reading moved the position on by one, and a file stream needs a seek between reading and
        // writing, so the position is set back to the same byte.
        f.seekp(at);
        f.put(char(high & 0x7F));
    }
    // A failed read or seek leaves its flag set, so one check at the end covers them all. The
    // assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(f.good()) << path;
}

// Booted, choosing a volume whose file system cannot be trusted with images
// tells why; a sound one and the reading role open nothing, and the choice stays.
TEST_F(ImageSelectorTest, BootedAVolumeThatCannotTakeImagesSaysWhy) {
    // No FAT volumes are passed here because makeDisk labels each of them DATA, and this test
    // finds its volumes by different names.
    std::string disk = screenfixtures::makeDisk(dir, "a.img", 64, "2048,40960,6\n43008,40960,6\n");
    for (auto [start, name] : {std::pair<u64, const char*>{2048, "SOUND"}, {43008, "DIRTY"}}) {
        // mkfs.fat counts in 1 KiB blocks, so 20480 covers the 40960 sectors of the partition.
        testsupport::ToolResult r = testsupport::runTool(
            {"mkfs.fat", "-F", "16", "-n", name, "--offset", std::to_string(start), disk, "20480"});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // The mark has to be on the disk before the drives are scanned.
    markDirty(disk, 43008);
    screenfixtures::useDrives(dir, "a.img");
    // Set to 0, this makes the page behave as on a booted system. The loop itself uses only EXPECT
    // checks, so the clearInfo behind it is reached even when a case fails.
    Sys::setInfo(Sys::INFO_HOSTED, 0);
    struct Case {
        bool target;
        const char* volume;
        bool refused;
    } cases[] = {{true, "SOUND", false}, {true, "DIRTY", true}, {false, "DIRTY", false}};
    for (const Case& c : cases) {
        Ref<ImageSelector> s = open(c.target);
        clickShowing(c.volume);
        s32 partition = s->selectedPartition();
        EXPECT_GE(partition, 0) << c.volume;
        run("wait 50");
        EXPECT_EQ(driver->findText("#530") != nullptr, c.refused) << c.volume << " target " << c.target;
        if (c.refused) {
            EXPECT_TRUE(driver->findText("#532")) << "the target page's line";
            // The message is closed here, so the check below finds it gone in each case, whether
            // or not it had opened.
            run("clicktext #526");
            run("wait 50");
        }
        EXPECT_FALSE(driver->findText("#530"));
        EXPECT_EQ(s->selectedPartition(), partition) << "the choice stays";
    }
    Sys::clearInfo(Sys::INFO_HOSTED);
}

TEST_F(ImageSelectorTest, TheTargetRefusesANameThatExistsAndShowsTheEstimate) {
    drives();
    Ref<ImageSelector> s = open(true);
    EXPECT_FALSE(s->hasSelection());
    clickShowing("C:");
    EXPECT_EQ(s->selectedPartitions(), (std::vector<u32>{u32(-1)}));
    EXPECT_NE(shows("#415"), "") << "the free space of C:";
    // The blank, the full stop and "<" never reach the name.
    typeName("sa ved.<");
    EXPECT_EQ(s->imageName()->str(), "saved");
    EXPECT_TRUE(s->hasSelection());
    // checkTarget returns false for a target it refuses and puts the reason in code: 0x1002 for a
    // name that exists, 0x1001 further down for too little space.
    u32 code = 0;
    EXPECT_FALSE(s->checkTarget(nullptr, code));
    EXPECT_EQ(code, 0x1002u) << "the name differs from the stored one only in case and ending";
    showImageTargetErrorDialog(PageTest::page, code);
    settle();
    EXPECT_TRUE(driver->findText("#436"));
    EXPECT_TRUE(driver->findText("#434"));
    run("clicktext #439");

    // A 4K drive's estimate in 512-byte sectors: 1000 blocks are 8000 sectors.
    s->setEstimate(makeRef<FixedEstimate>(500, 1000, 4096));
    s->setEstimateSubject(nullptr);
    EXPECT_EQ(shows("#414"), "#414" + formatSize(8000, 512)->str());
    // Raw keeps the plain figure, 1000 blocks or 8000 sectors. It is switched off again before
    // LeanCopy is chosen, because raw and LeanCopy exclude each other.
    clickShowing("#402");  // raw
    EXPECT_EQ(shows("#414"), "#414" + formatSize(8000, 512)->str());
    clickShowing("#402");
    clickShowing("#379");  // LeanCopy
    EXPECT_TRUE(s->leanImage());
    // LeanCopy takes the lean figure: 500 blocks of 4096 bytes are 4000 sectors.
    EXPECT_EQ(shows("#414"), "#414" + formatSize(4000, 512)->str());
    typeName("x");
    code = 0;
    EXPECT_TRUE(s->checkTarget(nullptr, code));
    EXPECT_EQ(code, 0u);
    // Too large for any of the volumes.
    s->setEstimate(makeRef<FixedEstimate>(1ull << 40, 1ull << 40, 0));
    s->setEstimateSubject(nullptr);
    EXPECT_FALSE(s->checkTarget(nullptr, code));
    EXPECT_EQ(code, 0x1001u);
    // The small estimate goes back in so that the golden picture shows ordinary sizes.
    s->setEstimate(makeRef<FixedEstimate>(500, 1000, 4096));
    s->setEstimateSubject(nullptr);
    // The format button's light-blue caption reads on its face.
    settle();
    Ref<Comp> format = findShowing(PageTest::page->content(), "#401");
    ASSERT_TRUE(format);
    // The caption's parent is the button; a point 3 pixels in from its corner is meant to hit the
    // face and not the letters.
    Point inside = at(format->parent(), 3, 3);
    u32 face = WinMan::create()->screen()->pixel(inside.x, inside.y) & 0xFFFFFF;
    // The weights add up to 1000, so the result stays within 0 to 255. The caption colour 0xCEE7FF
    // gives 226, so the face must come out at 125 or less. The casts to int below keep a brighter
    // face from wrapping the unsigned difference.
    auto luma = [](u32 c) { return (299 * (c >> 16) + 587 * ((c >> 8) & 0xFF) + 114 * (c & 0xFF)) / 1000; };
    EXPECT_GT(int(luma(0xCEE7FF)) - int(luma(face)), 100) << std::hex << face;
    expectGolden(SCREENS_GOLDEN_DIR, "image_target_page.png");
}

TEST_F(ImageSelectorTest, RawTurnsLeanCopyOffAndResetClearsTheInputs) {
    drives();
    Ref<ImageSelector> s = open(true);
    clickShowing("D:");
    // LeanCopy goes on first, so that the click on raw has something to turn off.
    clickShowing("#379");
    EXPECT_TRUE(s->leanImage());
    clickShowing("#402");
    EXPECT_TRUE(s->rawImage());
    EXPECT_FALSE(s->leanImage());
    typeName("Monday");
    s->reset();
    settle();
    EXPECT_FALSE(s->rawImage());
    EXPECT_FALSE(s->hasSelection());
    EXPECT_EQ(s->selectedDrive(), -1);
}

TEST_F(ImageSelectorTest, AnImageChosenAsSourceShowsItsFacts) {
    drives();
    Ref<ImageSelector> s = open(false);
    EXPECT_NE(shows("#384"), "");
    clickShowing("D:");
    EXPECT_NE(shows("#382"), "") << "D: holds no image";
    // As source, a chosen volume is not yet a selection; that takes an image row.
    EXPECT_FALSE(s->hasSelection());
    clickShowing("C:");
    std::string row = shows("Saved - ");
    ASSERT_NE(row, "");
    // The 2 MiB source is 4096 sectors of 512 bytes. The row shows the name without its ending,
    // while imageName below keeps ".img".
    EXPECT_NE(row.find(formatSize(4096, 512)->str()), std::string::npos) << row;
    clickShowing("Saved - ");
    EXPECT_TRUE(s->hasSelection());
    EXPECT_EQ(s->imageName()->str(), "Saved.img");
    ASSERT_TRUE(s->chosenImage());
    EXPECT_NE(shows("#406 'Saved' ("), "");
    std::string when = shows("   ");
    EXPECT_NE(when.find(":"), std::string::npos) << when;
    EXPECT_NE(shows("(#412)"), "");
    EXPECT_NE(shows("(#413)"), "");
}
// The speed-test button measures the chosen location's drive, or the drives
// of every chosen location together when several are allowed.
TEST_F(ImageSelectorTest, TheSpeedTestMeasuresTheChosenLocationsDrives) {
    drives();
    // A short run keeps the test quick; the last line sets 10000 for whatever runs later.
    setSpeedTestDuration(200);
    Ref<ImageSelector> s = open(true);
    auto clickSpeedTest = [&] {
        settle();
        Ref<Comp> several = findShowing(PageTest::page->content(), "#398");
        // the label of the check button, which sits in the bottom row
        ASSERT_TRUE(several && several->parent() && several->parent()->parent());
        Ref<Comp> row = several->parent()->parent();
        // The button is reached by place, as the last child of the row that holds the check
        // button.
        click(at(row->child(row->childCount() - 1), 4, 4));
        settle();
    };
    auto finish = [&] {
        testsupport::waitUntil(
            [&] {
                // The app is stepped inside the condition, so the windows go on working while the
                // test waits.
                app->step();
                return !speedTestRunning();
            },
            testsupport::HANG_MS, 5);
        settle();
    };
    // The counter may hold starts from earlier tests, so only differences from this value are
    // compared.
    u32 before = speedTestsStarted();
    clickSpeedTest();
    EXPECT_EQ(speedTestsStarted(), before) << "nothing chosen, nothing measured";
    clickShowing("C:");
    clickSpeedTest();
    EXPECT_EQ(speedTestsStarted(), before + 1);
    ASSERT_TRUE(speedTestWindow());
    EXPECT_TRUE(driver->findText("#208 "));
    finish();
    ASSERT_TRUE(run("clicktext #201"));
    settle();
    Ref<Comp> several = findShowing(PageTest::page->content(), "#398");
    ASSERT_TRUE(several);
    click(at(several->parent(), 4, 4));  // on its check box
    settle();
    // C: stays chosen; E: of the second drive joins it
    clickShowing("E:");
    ASSERT_EQ(s->selectedDrives().size(), 2u);
    clickSpeedTest();
    // Two drives are chosen but the count rises by one, from before + 1: one run measures them
    // together.
    EXPECT_EQ(speedTestsStarted(), before + 2);
    finish();
    EXPECT_TRUE(driver->findText(" MB/s")) << driver->dump();
    speedTestWindow()->setVisible(false);
    setSpeedTestDuration(10000);
}
}  // namespace
