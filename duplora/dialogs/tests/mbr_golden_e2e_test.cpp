// The boot-record options dialog in English over a partitioned image,
// compared with its golden screenshot (ninja dialogs_goldens writes it).
#include "duplora/dialogs/MbrGeometries.h"
#include "duplora/dialogs/MbrOptionsDialog.h"
#include "DialogKit.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "tests/support/TestSupport.h"

namespace {
struct Silent : MbrDialogListener {
    void skipBootRecordStep() override {}
    void dialogExecuteMbrHelper(const MbrHelperOptions&, bool) override {}
};

class MbrGolden : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        setenv("DUPLORA_LANGUAGE", "en", 1);
        // The language is in the environment before loadTexts() runs, so that the dialog's words
        // match the English golden picture.
        loadTexts();
    }
};
}  // namespace

TEST_F(MbrGolden, BootRecordOptions) {
    REQUIRE_TOOL("sfdisk");
    testsupport::TempDir dir;
    std::string img = dir.file("target.img");
    ASSERT_TRUE(testsupport::makeSparseFile(img, 64 << 20));
    // The table gets one partition of 65536 sectors from sector 2048, 32 MiB of the 64 MiB image;
    // the dialog is opened on it as partition 0.
    ASSERT_EQ(testsupport::runTool({"sfdisk", "-q", img}, "2048,65536,83\n").status, 0);
    Ref<Disk> disk = Disk::create(FileBlockDev::create(img, false), String::create("target"));
    ASSERT_TRUE(disk);
    MbrHelperOptions o, a;
    o.cylinders[0] = 16383;
    o.heads[0] = 16;
    o.sectorsPerTrack[0] = 63;
    computeGeometries(o);
    o.adjustPartitionType = a.adjustPartitionType = 1;
    o.resizePartition = a.resizePartition = 1;
    // This step is set only in a, the record of available steps, so the dialog can offer it
    // without o asking for it; the other steps are set in both.
    a.adjustMBRCHS = 1;
    o.adjustBSOffset = a.adjustBSOffset = 1;
    o.patchLBA = a.patchLBA = 1;
    o.changeTargetVolumeID = a.changeTargetVolumeID = 1;
    o.partitionType = 0x0C;
    o.newSize = 131072;
    Ref<Frame> parent = frame(0, 0, 640, 480);
    MbrOptionsDialog::open(parent, o, a, makeRef<Silent>(), nullptr, ALL_ONES32, disk, 0, o.partitionType, o.newSize);
    app->step();
    app->step();
    expectGolden(DIALOGS_GOLDEN_DIR, "bootrecord.png");
    // Esc closes the dialog, whose window is not owned by this test; the answer goes to Silent,
    // which ignores it.
    run("key Esc");
}
