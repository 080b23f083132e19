#include <atomic>
#include "ScreenKit.h"
#include "duplora/dialogs/SpeedMeasure.h"
#include "duplora/dialogs/SpeedTest.h"
#include "duplora/i18n/TextIds.h"
#include "duplora/screens/DriveSelector.h"
#include "platform/system/Sys.h"

namespace {
#ifndef SCREENS_GOLDEN_DIR
#define SCREENS_GOLDEN_DIR "."
#endif

class SpeedTestTest : public PageTest {
protected:
    Ref<DriveSelector> target;
    void SetUp() override {
        PageTest::SetUp();
        for (const char* n : {"a.img", "b.img", "c.img"}) screenfixtures::makeDisk(dir, n, 8, "2048,,83\n");
        screenfixtures::useDrives(dir, "a.img,b.img,c.img");
        target = DriveSelector::create(changes, true);
        show(target);
    }
    void TearDown() override {
        finish();
        if (Ref<Frame> w = speedTestWindow()) w->setVisible(false);
        Sys::setTickSource(nullptr);
        setSpeedTestDuration(10000);
        PageTest::TearDown();
    }
    void clickSpeedTest() {
        settle();
        Ref<Comp> label = findShowing(page->content(), "#209");
        ASSERT_TRUE(label && label->parent());
        Ref<Comp> button = label->parent()->child(1);
        click(at(button, 4, 4));
        settle();
    }
    // Lets the measuring thread end and its result be painted.
    void finish() {
        testsupport::waitUntil(
            [&] {
                app->step();
                return !speedTestRunning();
            },
            testsupport::HANG_MS, 5);
        settle();
    }
    bool shows(const std::string& text) { return driver->findText(text) != nullptr; }
};

TEST_F(SpeedTestTest, OneDriveAndThenTwoTogetherReportRatesOneTestAtATime) {
    setSpeedTestDuration(300);
    u32 before = speedTestsStarted();
    clickShowing("#2:");
    clickSpeedTest();
    ASSERT_TRUE(speedTestWindow());
    EXPECT_TRUE(speedTestWindow()->isVisible());
    EXPECT_TRUE(shows("#197"));
    EXPECT_TRUE(shows("#208 "));
    EXPECT_EQ(speedTestsStarted(), before + 1);

    // Esc hides the window; asked again while it measures, the window comes
    // back and no second test starts.
    ASSERT_TRUE(speedTestRunning());
    run("key Esc");
    settle();
    EXPECT_FALSE(speedTestWindow()->isVisible());
    clickSpeedTest();
    EXPECT_TRUE(speedTestWindow()->isVisible());
    EXPECT_EQ(speedTestsStarted(), before + 1);

    finish();
    EXPECT_FALSE(speedTestRunning());
    EXPECT_TRUE(speedTestWindow()->isVisible());
    EXPECT_TRUE(shows("#202"));
    EXPECT_TRUE(shows(" KB/s"));
    EXPECT_FALSE(shows("#198"));
    if (!run("clicktext #201")) ADD_FAILURE() << driver->dump();
    settle();
    EXPECT_FALSE(speedTestWindow()->isVisible());

    // FanCopy: the two chosen drives read together, rated in MB/s.
    clickShowing("FanCopy");
    clickShowing("#3:");
    ASSERT_EQ(target->selectedDrives(), (std::vector<u32>{1, 2}));
    clickSpeedTest();
    EXPECT_EQ(speedTestsStarted(), before + 2);
    EXPECT_TRUE(shows("#197"));
    finish();
    EXPECT_TRUE(shows(" MB/s"));
    EXPECT_TRUE(shows("#63 #2, #3")) << driver->dump();
}

TEST_F(SpeedTestTest, TheResultWindowLooksRight) {
    // A clock of the test's own: every look at it is 50 ms later, so the
    // rate is the same on every run.
    static std::atomic<u64> now{0};
    now = 0;
    Sys::setTickSource([] { return now += 50; });
    clickShowing("#1:");
    clickSpeedTest();
    finish();
    // 200 transfers of 128 KiB in 10 s.
    EXPECT_TRUE(shows(" 2" + uiText(Txt::ThousandsSeparator)->str() + "560 KB/s")) << driver->dump();
    expectGolden(SCREENS_GOLDEN_DIR, "speed_test.png");
}
}  // namespace
