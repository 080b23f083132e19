// The wizard's screens in the headless window: the copy-type tiles by mouse
// and keys, the copy page's rows, the step overview's pulse and the frame's
// first page, and the image estimate that only moves the wizard on while
// the user waits on the source page.
#include <gtest/gtest.h>
#include <cstdlib>
#include "duplora/core/OptionStore.h"
#include "duplora/core/Resources.h"
#include "duplora/screens/CopyPage.h"
#include "duplora/screens/CopyTypeSelector.h"
#include "duplora/screens/StepOverview.h"
#include "duplora/screens/WizardFrame.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowsvc/App.h"
#include "windowsys/testdriver/TestDriver.h"
#include "windowsys/windowsvc/WinMan.h"
#include "widgets/WidgetEvents.h"

namespace {
struct Screen {
    Ref<App> app = App::getApp();
    Ref<TestDriver> driver = TestDriver::create();
    Ref<Frame> frame;
    Screen() {
        setenv("DUPLORA_LANGUAGE", "#id", 1);
        loadResources();
        frame = Frame::create(String::create("test"), 0);
        frame->setSize(640, 480);
        frame->content()->setLayout(VLayout::create());
        frame->setVisible(true);
        frame->activate();
    }
    ~Screen() {
        frame->setVisible(false);
        app->step();
    }
    void run(const std::string& line) {
        std::string error;
        EXPECT_TRUE(driver->runLine(line, error)) << line << ": " << error;
    }
};

struct Listener : WizardListener {
    std::string calls;
    void next() override { calls += "next "; }
    void back() override { calls += "back "; }
    void startRequest() override { calls += "start "; }
    void cancelRequest() override { calls += "cancel "; }
    void quitRequest() override { calls += "quit "; }
};
}

// A click on a tile: side 0 source, 1 target; kind 1 drive, 2 partition, 3 image.
std::string clickTile(const Ref<CopyTypeSelector>& sel, u32 side, u32 kind) {
    Ref<Comp> column = sel->comp()->child(0)->child(side ? 2 : 0);
    Ref<Comp> tile = column->child((kind - 1) * 2);
    Point p = tile->screenPos();
    return "click " + std::to_string(p.x + s32(tile->size().w) / 2) + " " +
           std::to_string(p.y + s32(tile->size().h) / 2);
}

TEST(CopyTypeSelector, TilesByMouseAndKeysAndTheArrowFollows) {
    Screen s;
    struct Step {
        u32 side, kind;  // a click on that tile, or side 2: the key
        const char* key;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        u32 source, target;
        const char* arrow;
    } cases[] = {
        {"start", {}, 1, 1, "arrow_dd.gif"},
        {"source partition by mouse", {{0, 2, nullptr}}, 2, 1, "arrow_pd.gif"},
        {"target image by mouse", {{1, 3, nullptr}}, 1, 3, "arrow_di.gif"},
        // an image cannot go to an image: the source image tile refuses
        {"image to image refused", {{1, 3, nullptr}, {0, 3, nullptr}}, 1, 3, "arrow_di.gif"},
        {"image source, then partition target", {{0, 3, nullptr}, {1, 2, nullptr}}, 3, 2, "arrow_ip.gif"},
        // focus points the source partition; Down, Space choose the image
        {"keys on the source side", {{2, 0, "Down"}, {2, 0, "Space"}}, 3, 1, "arrow_id.gif"},
        // across, the marker lands on the first tile that is not chosen
        {"keys across to the target side", {{2, 0, "Right"}, {2, 0, "Space"}}, 1, 2, "arrow_dp.gif"},
    };
    for (const Case& c : cases) {
        Ref<CopyTypeSelector> sel = CopyTypeSelector::create();
        s.frame->content()->removeAll();
        s.frame->content()->add(sel);
        s.run("wait 50");
        sel->comp()->child(0)->requestFocus();
        s.run("wait 10");
        for (const Step& st : c.steps)
            s.run(st.side == 2 ? std::string("key ") + st.key : clickTile(sel, st.side, st.kind));
        EXPECT_EQ(sel->sourceType(), c.source) << c.name;
        EXPECT_EQ(sel->targetType(), c.target) << c.name;
        EXPECT_STREQ(sel->arrowName(), c.arrow) << c.name;
    }
}

// The arrow starts at the chosen source tile's row and ends at the chosen
// target tile's: its picture spans the tile columns from their top, and a
// straight arrow stands level with its two tiles.
TEST(CopyTypeSelector, TheArrowStandsBetweenTheChosenTiles) {
    Screen s;
    for (u32 type : {1u, 2u}) {
        Ref<CopyTypeSelector> sel = CopyTypeSelector::create();
        s.frame->content()->removeAll();
        s.frame->content()->add(sel);
        sel->setSourceType(type);
        sel->setTargetType(type);
        s.run("wait 50");
        Ref<Comp> row = sel->comp()->child(0);
        Ref<Comp> left = row->child(0), arrow = row->child(1)->child(0);
        EXPECT_EQ(arrow->screenPos().y, left->screenPos().y) << type;
        Ref<Comp> tile = left->child((type - 1) * 2);
        s32 y = tile->screenPos().y + s32(tile->size().h) / 2;
        u32 rgb = WinMan::create()->screen()->pixel(arrow->screenPos().x + s32(arrow->size().w) / 2, y) & 0xFFFFFF;
        EXPECT_TRUE(rgb == 0xF57900 || rgb == 0xCE5C00) << type << ": " << std::hex << rgb;
    }
}

TEST(CopyPage, RowsPercentAndAnimation) {
    Screen s;
    Ref<CopyPage> page = CopyPage::create();
    s.frame->content()->add(page);
    page->setRowNumber(0, 1234567);
    EXPECT_EQ(page->rowText(0)->str(), "1#0234#0567") << "thousands separator of the #id language";
    page->setRowText(8, String::create("x"));
    for (u32 row = 0; row < CopyPage::ROWS; ++row) EXPECT_NE(page->rowText(row)->str(), "x");
    page->setPercent(100);
    EXPECT_EQ(page->percentText()->str(), "100%");
    page->clearPercent();
    EXPECT_EQ(page->percentText()->str(), "");
    // with the animation off the timer runs but the picture stays
    page->setAnimationEnabled(false);
    page->startAnimation();
    s.run("wait 500");
    EXPECT_EQ(page->animationFrame(), 0u);
    page->setAnimationEnabled(true);
    s.run("wait 300");
    EXPECT_GT(page->animationFrame(), 0u);
    page->stopAnimation();
    EXPECT_FALSE(page->isAnimating());
}

TEST(StepOverview, ActiveStepPulsesAndStepFourLeavesAllBlack) {
    Screen s;
    Ref<StepOverview> o = StepOverview::create();
    s.frame->content()->add(o);
    o->setActiveStep(1);
    EXPECT_EQ(o->activeStep(), 1);
    s.run("wait 1000");
    u32 grey = o->stepColour(1);
    EXPECT_NE(grey, 0u);
    EXPECT_EQ(grey & 0xFF, (grey >> 8) & 0xFF) << "a grey";
    o->setActiveStep(4);
    EXPECT_EQ(o->activeStep(), -1);
    s.run("wait 1000");
    EXPECT_EQ(o->stepColour(1), grey) << "no pulse without an active step";
}

TEST(WizardFrame, FirstSetPageShowsPageZeroAndItsButtons) {
    Screen s;
    Ref<Listener> l(new Listener());
    Ref<WizardFrame> w = WizardFrame::create(l);
    s.frame->content()->add(w);
    EXPECT_EQ(w->page(), WizardFrame::NO_PAGE);
    w->setPage(0);
    s.run("wait 50");
    EXPECT_EQ(w->page(), 0u);
    Ref<Comp> next = s.driver->findText("#2");
    ASSERT_TRUE(next) << s.driver->dump();
    EXPECT_FALSE(s.driver->findText("#1")) << "Back on page 0";
    EXPECT_TRUE(s.driver->findText("#62")) << "the copy-type tiles";
    s.run("clicktext #2");
    s.run("key Esc");
    EXPECT_EQ(l->calls, "next quit ");
    EXPECT_STREQ(w->helpTopic(), "duplora.copytype.hlp");
    // the same page again changes nothing
    w->setPage(0);
    EXPECT_TRUE(s.driver->findText("#62"));
}

// The image size estimate moves the wizard on to the target page only
// while the user is still on the source page of an image copy.
TEST(WizardFrame, AnEstimateForAPageTheUserLeftIsDropped) {
    struct Case {
        const char* what;
        u32 backTo;      // the page shown when the estimate arrives
        u32 targetType;  // the copy type's target then
        u32 expected;
    } cases[] = {
        {"still on the source page", 1, 3, 2},
        {"went back to the copy types", 0, 3, 0},
        {"chose another target type", 1, 1, 1},
    };
    for (const Case& c : cases) {
        Screen s;
        Ref<Listener> l(new Listener());
        Ref<WizardFrame> w = WizardFrame::create(l);
        w->setOptionStore(OptionStore::create(OptionStore::COUNT));
        s.frame->content()->add(w);
        w->setPage(0);
        w->setCopyType(1, 3, false);
        w->setPage(1);
        w->estimateImageSize(Ref<Object>(String::create("subject")));
        w->setCopyType(1, c.targetType, false);
        w->setPage(c.backTo);
        s.run("wait 100");
        EXPECT_EQ(w->page(), c.expected) << c.what;
        // the wait has gone in every case
        EXPECT_FALSE(s.driver->findText("#464")) << c.what << "\n" << s.driver->dump();
    }
}
