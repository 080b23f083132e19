// The application object in the headless window: a task's error code with
// bit 31 set ends the copy even though the task never finishes, a code
// without it pauses the copy until the user answers.
#include <gtest/gtest.h>
#include <cstdlib>
#include "duplora/app/DuploraApp.h"
#include "tests/support/FakeCopyTask.h"
#include "windowsys/windowsvc/App.h"
#include "windowsys/testdriver/TestDriver.h"

namespace {
struct Window {
    Ref<App> app = App::getApp();
    Ref<TestDriver> driver = TestDriver::create();
    Ref<DuploraApp> duplora;
    // It never finishes, as a task whose set-up failed.
    Ref<testsupport::FakeCopyTask> task{new testsupport::FakeCopyTask()};
    Window() {
        task->total = 1000;
        setenv("VELNAR_WINDOW", "headless", 1);
        setenv("DUPLORA_LANGUAGE", "#id", 1);
        duplora = DuploraApp::create();
        duplora->run();
        run("clicktext #196");
        duplora->options()->setNumber(37, 1);
        duplora->options()->setNumber(38, 1);
        duplora->copyWorker()->setTask(task);
    }
    void run(const std::string& line) {
        std::string error;
        EXPECT_TRUE(driver->runLine(line, error)) << line << ": " << error;
    }
    bool shown(const char* title) {
        for (const Ref<Frame>& f : Frame::stack())
            if (f->isVisible() && f->title() && f->title()->str() == title) return true;
        return false;
    }
};
}

TEST(DuploraApp, AFailedSetUpEndsTheCopyWithTheErrorDialogAndTheEndPath) {
    Window w;
    // a raw image onto a location too small
    w.task->code = 0x80001001;
    w.duplora->onTick();
    w.run("wait 50");
    EXPECT_TRUE(w.shown("#440"));
    EXPECT_FALSE(w.duplora->tickerRunning()) << "no ticks under the dialog";
    EXPECT_EQ(w.duplora->copyReport()->copyPassDone, 0);
    // closing it takes the end path: the copy pass did not finish, so the problems question follows
    w.run("key Esc");
    w.run("wait 50");
    EXPECT_FALSE(w.shown("#440"));
    EXPECT_TRUE(w.shown("#348"));
    EXPECT_EQ(w.task->resumed.load(), 0) << "a task that failed for good is not resumed";
}

TEST(DuploraApp, ATaskErrorPausesUntilTheUserAnswers) {
    Window w;
    w.task->code = 0x1001;
    w.duplora->onTick();
    w.run("wait 50");
    EXPECT_TRUE(w.shown("#440"));
    EXPECT_FALSE(w.duplora->tickerRunning());
    w.run("clicktext #448");
    EXPECT_EQ(w.task->resumed.load(), 1);
    EXPECT_TRUE(w.duplora->tickerRunning());
}

// The fit is strict: a target exactly as large as the areas with their
// tables' blocks does not fit; areas that cannot change never open the dialog.
TEST(CanResizeExt, FitsAsIsAndWhenShrunk) {
    auto make = [](u64 current, u64 min, u64 max) {
        Ref<TList<AreaInfo>> l = TList<AreaInfo>::create();
        AreaInfo boot, data, gap;
        boot.areaType = AreaInfo::TYPE_BOOT;
        boot.currentSize = boot.minimumSize = boot.maximumSize = 63;
        data.areaType = AreaInfo::TYPE_PARTITION;
        data.currentSize = current;
        data.minimumSize = min;
        data.maximumSize = max;
        gap.areaType = AreaInfo::TYPE_GAP;
        gap.currentSize = gap.minimumSize = gap.maximumSize = 100000;
        l->add(boot);
        l->add(data);
        l->add(gap);
        return l;
    };
    struct Case {
        u64 current, min, max, dstMin;
        bool fits, shrunk;
    } cases[] = {
        {1000, 400, 5000, 1189, false, true},
        {1000, 400, 5000, 1190, true, true},
        {1000, 400, 5000, 589, false, false},
        {1000, 1000, 1000, 1000000, false, false},
    };
    for (const Case& c : cases) {
        bool shrunk = !c.shrunk;
        EXPECT_EQ(canResizeExt(make(c.current, c.min, c.max), c.dstMin, &shrunk), c.fits) << c.dstMin;
        EXPECT_EQ(shrunk, c.shrunk) << c.dstMin;
    }
}

// Every boot area and partition must end within the drive; gaps do not count
// and an area whose start is unknown never holds.
TEST(HoldsAreasInPlace, EachAreaEndsWithinTheDrive) {
    auto area = [](u32 type, u64 tag, u64 size) {
        AreaInfo a;
        a.areaType = type;
        a.tag = tag;
        a.currentSize = size;
        return a;
    };
    Ref<TList<AreaInfo>> l = TList<AreaInfo>::create();
    l->add(area(AreaInfo::TYPE_BOOT, 0, 2048));
    l->add(area(AreaInfo::TYPE_PARTITION, 2048, 1000));
    l->add(area(AreaInfo::TYPE_GAP, 3048, 100000));
    EXPECT_TRUE(holdsAreasInPlace(l, 3048));
    EXPECT_FALSE(holdsAreasInPlace(l, 3047));
    l->add(area(AreaInfo::TYPE_PARTITION, ALL_ONES64, 1));
    EXPECT_FALSE(holdsAreasInPlace(l, 1u << 30));
    EXPECT_FALSE(holdsAreasInPlace(TList<AreaInfo>::create(), 1u << 30));
    Ref<TList<AreaInfo>> far = TList<AreaInfo>::create();
    far->add(area(AreaInfo::TYPE_PARTITION, ALL_ONES64 - 1, 10));
    EXPECT_FALSE(holdsAreasInPlace(far, ALL_ONES64 - 1));
}
