// The boot-record options dialog on a disk image partitioned by sfdisk: the
// answers (Esc, Cancel, OK), the User geometry's limits, the steps that cannot
// be taken, and the chosen C/H/S in the partition entry, read back by sfdisk.
#include "duplora/dialogs/MbrOptionsDialog.h"
#include "DialogKit.h"
#include "copycore/mbrhelper/MbrHelper.h"
#include "partition/Partition.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
constexpr u32 NONE = 0xFFFFFFFF;
// One FAT partition of 16384 sectors at sector 2048.
const char* const LAYOUT = "2048,16384,c\n";

Ref<Medium> wholeDrive(const Ref<BlockDev>& dev) { return Ref<Medium>(new Medium(dev, ALL_ONES64, nullptr)); }

// Records the answers; with a drive it runs the chosen fixes on it as the
// application's background step does.
struct MbrRecorder : MbrDialogListener {
    std::vector<std::string> calls;
    MbrHelperOptions last;
    Ref<BlockDev> drive;
    void skipBootRecordStep() override { calls.push_back("skip"); }
    void dialogExecuteMbrHelper(const MbrHelperOptions& o, bool alert) override {
        calls.push_back(alert ? "fix alert" : "fix");
        last = o;
        if (drive) MbrHelper::process(CopySourceDevice::create(wholeDrive(drive)), wholeDrive(drive), o);
    }
};

class MbrOptions : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        REQUIRE_TOOL("sfdisk");
        img = dir.file("target.img");
        ASSERT_TRUE(makeSparseFile(img, 16 << 20));
        ToolResult r = runTool({"sfdisk", "-q", img}, LAYOUT);
        ASSERT_EQ(r.status, 0) << r.output;
        dev = FileBlockDev::create(img, true);
        ASSERT_TRUE(dev);
        disk = Disk::create(dev, String::create("target"));
        ASSERT_TRUE(disk && disk->getPartition(0));
        recorder = Ref<MbrRecorder>(new MbrRecorder());
        parent = frame(0, 0, 640, 480);
        // Distinct geometries, so that the fields show which one is chosen.
        for (u32 i = 0; i < 4; ++i) {
            options.cylinders[i] = u16(1000 + i);
            options.heads[i] = u8(200 + i);
            options.sectorsPerTrack[i] = u8(40 + i);
        }
        options.adjustMBRCHS = available.adjustMBRCHS = 1;
        options.patchLBA = available.patchLBA = 1;
        options.partitionType = 0x0C;
        options.newSize = 16384;
    }
    void TearDown() override {
        if (Ref<Frame> w = MbrOptionsDialog::window()) w->setVisible(false);
        DialogTest::TearDown();
    }
    void open(u32 partition = 0) {
        MbrOptionsDialog::open(parent, options, available, recorder, nullptr, NONE, disk, partition,
                               options.partitionType, options.newSize);
        app->step();
    }
    bool dialogShown() { return MbrOptionsDialog::window() && MbrOptionsDialog::window()->isVisible(); }
    // Replaces the text of the field that shows old.
    void retype(const std::string& old, const std::string& text) {
        run("clicktext " + old + "\nkey End Backspace Backspace Backspace Backspace Backspace\ntype " + text);
    }
    // Chooses User and types its geometry.
    void userGeometry(const std::string& c, const std::string& h, const std::string& s) {
        run("clicktext User");
        retype("1002", c);
        retype("202", h);
        retype("42", s);
    }

    TempDir dir;
    std::string img;
    Ref<BlockDev> dev;
    Ref<Disk> disk;
    Ref<MbrRecorder> recorder;
    Ref<Frame> parent;
    MbrHelperOptions options, available;
};
}  // namespace

// Esc and Cancel skip the fixes; each opening answers once, however many
// keys follow (a pressed and a released Esc are one).
TEST_F(MbrOptions, EscAndCancelSkipTheFixesOnce) {
    open();
    EXPECT_TRUE(shows("#244") || dialogShown());
    run("key Esc\nkey Esc");
    EXPECT_FALSE(dialogShown());
    open();
    run("clicktext #246");
    EXPECT_FALSE(dialogShown());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"skip", "skip"}));
}

// The fields follow the chosen geometry (LBA at first); only User's are typed
// into, and its values must be a geometry: a 0 or too large a count is refused
// with the dialog still open.
TEST_F(MbrOptions, UserGeometryIsCheckedBeforeOk) {
    struct Case {
        const char *c, *h, *s;
        bool accepted;
    } cases[] = {
        {"100", "0", "32", false},    {"100", "16", "64", false},  {"0", "16", "32", false},
        {"70000", "16", "32", false}, {"100", "256", "32", false}, {"", "16", "32", false},
        {"65535", "255", "63", true}, {"1", "1", "1", true},
    };
    for (const Case& k : cases) {
        recorder->calls.clear();
        open();
        EXPECT_TRUE(shows("1002") && shows("202") && shows("42"));
        EXPECT_FALSE(driver->findText("1002")->isEnabled());
        userGeometry(k.c, k.h, k.s);
        run("clicktext #245");
        std::string which = std::string(k.c) + "/" + k.h + "/" + k.s;
        if (!k.accepted) {
            EXPECT_TRUE(dialogShown()) << which;
            EXPECT_TRUE(shows("#260")) << which;
            EXPECT_TRUE(recorder->calls.empty()) << which;
            run("key Esc");
            continue;
        }
        EXPECT_FALSE(dialogShown()) << which;
        ASSERT_EQ(recorder->calls, std::vector<std::string>{"fix"}) << which;
        EXPECT_EQ(recorder->last.chsIndex, 3u);
        EXPECT_EQ(std::to_string(recorder->last.cylinders[3]) + "/" + std::to_string(recorder->last.heads[3]) + "/" +
                      std::to_string(recorder->last.sectorsPerTrack[3]),
                  which);
    }
}

// Steps the availability record leaves out cannot be chosen, and without the
// target partition neither can the type and size steps.
TEST_F(MbrOptions, UnavailableStepsStayOff) {
    options.adjustPartitionType = available.adjustPartitionType = 1;
    options.resizePartition = available.resizePartition = 1;
    options.changeTargetVolumeID = 1;
    available.changeTargetVolumeID = 0;
    open();
    EXPECT_TRUE(driver->findText("#250")->isEnabled());
    EXPECT_TRUE(shows("#258: 0x0C"));
    EXPECT_FALSE(driver->findText("#257")->isEnabled());
    run("key Esc");
    open(NONE);
    EXPECT_FALSE(driver->findText("#250")->isEnabled());
    EXPECT_FALSE(driver->findText("#251")->isEnabled());
    EXPECT_FALSE(shows("#258: 0x0C"));
    run("key Esc");
}

// OK with a User geometry of 64/16/32 rewrites the entry's CHS values; the
// start and size that sfdisk reads stay.
TEST_F(MbrOptions, ChosenGeometryReachesThePartitionEntry) {
    recorder->drive = dev;
    open();
    userGeometry("64", "16", "32");
    run("clicktext #245");
    ASSERT_EQ(recorder->calls, std::vector<std::string>{"fix"});
    dev = nullptr;
    disk = nullptr;
    recorder->drive = nullptr;
    ToolResult dump = runTool({"sfdisk", "--dump", img});
    ASSERT_EQ(dump.status, 0) << dump.output;
    EXPECT_NE(dump.output.find("start=        2048, size=       16384, type=c"), std::string::npos) << dump.output;
    u8 entry[16];
    ASSERT_TRUE(readAt(img, 0x1BE, entry, sizeof entry));
    // LBA 2048 = C 4, H 0, S 1; LBA 18431 = C 35, H 15, S 32 (16 heads, 32 sectors).
    EXPECT_EQ(std::vector<u8>(entry + 1, entry + 4), (std::vector<u8>{0, 1, 4}));
    EXPECT_EQ(std::vector<u8>(entry + 5, entry + 8), (std::vector<u8>{15, 32, 35}));
}
