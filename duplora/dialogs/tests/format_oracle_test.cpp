// Formatting hosted volumes through the format task and window, checked by
// fsck.fat; a volume that someone else holds is refused and left alone.
#include <chrono>
#include <thread>
#include "duplora/dialogs/FormatDialog.h"
#include "partition/Disk.h"
#include "DialogKit.h"
#include "DriveFixture.h"

using namespace testsupport;

namespace {
constexpr u32 WHOLE = FormatTask::NO_PARTITION;
constexpr u64 PART_SECTORS = 81920;

// A partition of the drive image copied into a file of its own.
std::string extract(const DriveFixture& f, u32 index, const std::string& name) {
    std::string bytes(PART_SECTORS * 512, '\0');
    EXPECT_TRUE(readAt(f.paths[0], (2048 + index * PART_SECTORS) * 512, bytes.data(), bytes.size()));
    std::string out = f.dir.file(name);
    writeFile(out, bytes);
    return out;
}

class Format : public DialogTest {
protected:
    // The task runs in real time, the window's timer on the virtual clock:
    // both move on until the window shows text, for at most a minute.
    bool waitFor(const std::string& text) {
        for (int i = 0; i < 600 && !shows(text); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            run("wait 1000");
        }
        return shows(text);
    }
};

struct StartRecorder : FormatListener {
    u32 starts = 0;
    void startFormat() override { ++starts; }
};
}  // namespace

TEST_F(Format, FormatsFreeVolumesAndRefusesOneInUse) {
    ASSERT_TRUE(haveTool("fsck.fat"));
    DriveFixture drives({{128, "2048,81920,c\n,81920,c\n,81920,c\n"}});
    ASSERT_GE(DplHW::driveCount(), 4u);
    // Someone else holds volume D (drive-list entry 2).
    Ref<Disk> holder = Disk::create(DplHW::driveAt(2)->getName());
    ASSERT_TRUE(holder && holder->w32Lock());

    Ref<Frame> parent = frame(0, 0, 640, 480);
    Ref<FormatTask> task = startFormatTask({1, 2, 3}, {WHOLE, WHOLE, WHOLE});
    FormatDialog::open(parent, task);
    app->step();
    EXPECT_TRUE(shows("#452"));
    run("disabled #461");
    ASSERT_TRUE(waitFor("#458"));
    EXPECT_TRUE(shows("#460C:, E:"));
    EXPECT_TRUE(shows("#459"));
    EXPECT_TRUE(shows("#460D:"));
    run("enabled #461");
    EXPECT_TRUE(task->succeeded(0));
    EXPECT_FALSE(task->succeeded(1));
    EXPECT_TRUE(task->succeeded(2));
    EXPECT_FALSE(task->succeeded(3));

    for (u32 i : {0u, 2u}) {
        ToolResult r = runTool({"fsck.fat", "-n", extract(drives, i, "p" + std::to_string(i))});
        EXPECT_EQ(r.status, 0) << r.output;
    }
    // The refused volume was not written.
    EXPECT_EQ(readFile(extract(drives, 1, "p1")).find_first_not_of('\0'), std::string::npos);

    // A second opening reuses the window where it stands and replaces its content.
    Ref<Frame> window = FormatDialog::window();
    window->setPosition(220, 240);
    FormatDialog::open(parent, startFormatTask({2}, {WHOLE}));
    EXPECT_EQ(FormatDialog::window().get(), window.get());
    EXPECT_EQ(window->position(), Point(220, 240));
    ASSERT_TRUE(waitFor("#454"));
    EXPECT_TRUE(shows("#455"));
    EXPECT_FALSE(shows("#458"));
    run("clicktext #461");
    EXPECT_FALSE(window->isVisible());
    holder->w32Unlock();

    // Hidden, the next opening places it again.
    FormatDialog::open(parent, startFormatTask({2}, {WHOLE}));
    EXPECT_EQ(window->position(), Point(200, 230));
    ASSERT_TRUE(waitFor("#453"));
    run("clicktext #461");
    ToolResult r = runTool({"fsck.fat", "-n", extract(drives, 1, "p1")});
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(Format, ConfirmationNamesTheEntriesAndItsFirstButtonStarts) {
    DriveFixture drives({{128, "2048,81920,c\n,81920,c\n,81920,c\n"}});
    std::vector<MessageDialog::Line> one = formatConfirmLines({2}, {WHOLE});
    ASSERT_GE(one.size(), 6u);
    EXPECT_EQ(one[0].text->str(), "#418");
    EXPECT_EQ(one[3].text->str(), "#422");
    EXPECT_EQ(one[4].text->str().compare(0, 4, "#424"), 0);
    EXPECT_EQ(one[5].text->str().compare(0, 4, "#426"), 0);
    std::vector<MessageDialog::Line> many = formatConfirmLines({1, 3}, {WHOLE, WHOLE});
    ASSERT_EQ(many.size(), 5u);
    EXPECT_EQ(many[0].text->str(), "#419");
    EXPECT_EQ(many[4].text->str(), "#427C:, E:");

    Ref<Frame> parent = frame(0, 0, 640, 480);
    Ref<StartRecorder> listener(new StartRecorder());
    showFormatConfirmDialog(parent, listener, {1}, {WHOLE});
    app->step();
    run("clicktext #429");
    EXPECT_EQ(listener->starts, 0u);
    Ref<StdDialog> d = showFormatConfirmDialog(parent, listener, {1}, {WHOLE});
    app->step();
    run("clicktext #428");
    EXPECT_EQ(listener->starts, 1u);
    EXPECT_FALSE(d->isShown());
}
