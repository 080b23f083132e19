#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include "WinTestKit.h"
#include "windowsys/graphicsvc/PngFile.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowsvc/HeadlessBackend.h"
#include <cstdlib>

namespace {
class WinSys : public ::testing::Test {
protected:
    void SetUp() override {
        app = App::getApp();
        wm = WinMan::create();
        driver = TestDriver::create();
    }
    void TearDown() override { app->step(); }
    bool run(const std::string& script) {
        std::string log;
        bool ok = driver->run(script, log);
        EXPECT_TRUE(ok) << log;
        return ok;
    }
    Ref<App> app;
    Ref<WinMan> wm;
    Ref<TestDriver> driver;
};

// Three boxes in a row in a frame at (100, 100).
struct Row {
    Ref<Frame> f;
    Ref<Box> a, b, c;
    Row(u32 flags = 0) {
        f = showFrame("row", flags, Rect::ofSize(100, 100, 200, 40));
        a = Box::make(0xFF0000, "Alpha");
        b = Box::make(0x00FF00, "Beta");
        c = Box::make(0x0000FF, "Gamma");
        Ref<Comp> row = Comp::create();
        row->setLayout(HLayout::create());
        row->add(a->c);
        row->add(b->c);
        row->add(c->c);
        f->content()->add(row);
        App::getApp()->step();
    }
};
}

TEST_F(WinSys, FocusFollowsTabOrderOverFocusableShownEnabledComponents) {
    Row r;
    for (Ref<Box> x : {r.a, r.b, r.c}) {
        x->c->setFocusable(true);
        x->listenEvents();
    }
    r.b->c->setEnabled(false);
    r.a->c->requestFocus();
    EXPECT_TRUE(r.a->c->hasFocus());
    r.b->c->requestFocus();  // disabled: refused
    EXPECT_TRUE(r.a->c->hasFocus());
    ASSERT_TRUE(run("key Tab"));
    EXPECT_TRUE(r.c->c->hasFocus());
    ASSERT_TRUE(run("key Tab"));
    EXPECT_TRUE(r.a->c->hasFocus());  // wraps round, past the disabled one
    ASSERT_TRUE(run("key shift+Tab"));
    EXPECT_TRUE(r.c->c->hasFocus());
    EXPECT_EQ(r.a->joined(), "focus blur focus blur ");
    EXPECT_EQ(r.b->joined(), "disabled ");
    // Hiding the focused component takes the focus away.
    r.c->c->setVisible(false);
    EXPECT_TRUE(r.f->focusOwner().isNull());
}

TEST_F(WinSys, KeysGoToTheFocusAndBubbleUpUntilTaken) {
    Row r;
    r.a->c->setFocusable(true);
    r.a->c->requestFocus();
    Ref<Box> top = Box::make(0, "");
    r.f->content()->eventNode()->add(Ref<EventHdlr>(top.get()));
    // The focused box has no handler: the frame's content gets the key.
    ASSERT_TRUE(run("key Enter"));
    EXPECT_EQ(top->joined(), "key41:0:0 ");
    // With a handler the focused box keeps it ...
    r.a->listenEvents();
    ASSERT_TRUE(run("key ctrl+alt+Delete"));
    EXPECT_EQ(r.a->log.back(), "key82:0:144");
    EXPECT_EQ(top->log.size(), 1u);
    // ... unless it passes it on.
    r.a->passKeys = true;
    ASSERT_TRUE(run("type aB"));
    EXPECT_EQ(top->log.back(), "key61:66:1");
    EXPECT_EQ(r.a->log.back(), "key61:66:1");
}

TEST_F(WinSys, MousePressIsCapturedAndEnterLeaveFollowThePointer) {
    Row r;
    r.a->listenMouse();
    r.b->listenMouse();
    app->lock();
    wm->pointerMoved(Point(105, 105));  // into a (a spans x 100..159)
    wm->button(0, true);
    wm->pointerMoved(Point(170, 106));  // over b, still pressed
    wm->button(0, false);
    wm->pointerMoved(Point(171, 106));
    app->unlock();
    EXPECT_EQ(r.a->joined(), "enter@5,5 move@5,5 press@5,5 leave@70,6 drag@70,6 release@70,6 ");
    EXPECT_EQ(r.b->joined(), "enter@10,6 move@11,6 ");
    EXPECT_TRUE(wm->captured().isNull());
    // A child without mouse handlers passes its events to the nearest parent that has some.
    Ref<Comp> inner = Comp::create();
    r.a->c->add(inner);
    inner->setBounds(Point(0, 0), Dim(10, 10));
    r.a->log.clear();
    ASSERT_TRUE(run("click 102 102"));
    EXPECT_EQ(r.a->joined(), "enter@2,2 move@2,2 press@2,2 release@2,2 ");
}

TEST_F(WinSys, ModalParentRefusesInputWhileItsChildIsOpen) {
    Row r(Frame::TITLE | Frame::BORDER);
    r.a->listenMouse();
    r.a->c->setFocusable(true);
    r.a->listenEvents();
    r.a->c->requestFocus();
    Ref<Frame> dlg = Frame::create(r.f, String::create("dialog"), Frame::TITLE | Frame::BORDER);
    dlg->setOption(Frame::OPTION_ABOVE_PARENT);
    dlg->setPosition(400, 300);
    dlg->setSize(100, 60);
    Ref<Box> inDlg = Box::make(0xFFFF00, "OK");
    inDlg->listenMouse();
    dlg->content()->add(inDlg->c);
    r.a->log.clear();
    r.f->beginModal();
    dlg->setVisible(true);
    ASSERT_TRUE(run("click 110 125\nkey Space\nclicktext OK"));
    EXPECT_EQ(r.a->joined(), "");
    EXPECT_NE(inDlg->joined().find("press"), std::string::npos);
    EXPECT_TRUE(dlg->isActive());
    // Title bars by the frames' flags: the active one blue, the other grey.
    ASSERT_TRUE(run("pixel 490 305 306090\npixel 290 105 808080\npixel 400 300 404040"));
    // Raising the parent keeps the dialog above it.
    r.f->toFront();
    std::vector<Ref<Frame>> st = Frame::stack();
    EXPECT_EQ(st.back(), dlg);
    dlg->setVisible(false);
    r.f->endModal();
    EXPECT_TRUE(r.f->isActive());
    ASSERT_TRUE(run("click 110 125\nkey Space"));
    EXPECT_NE(r.a->joined().find("press"), std::string::npos);
    EXPECT_NE(r.a->joined().find("key71"), std::string::npos);
}

TEST_F(WinSys, CompositorStacksFramesAndPresentsOnlyWhatChanged) {
    Row r(Frame::BORDER);
    Ref<Frame> over = showFrame("over", 0, Rect::ofSize(150, 110, 50, 50));
    Ref<Box> cover = Box::make(0x808080, "");
    over->content()->add(cover->c);
    ASSERT_TRUE(run("pixel 100 100 404040\npixel 105 110 FF0000\npixel 155 115 808080\npixel 5 5 204060"));
    // Changing one box presents only its area.
    r.c->colour = 0x00FFFF;
    r.c->c->repaint();
    app->step();
    Rect pres = app->lastPresented().bounds();
    EXPECT_EQ(pres, Rect(r.c->c->screenPos(), r.c->c->size()));
    ASSERT_TRUE(run("pixel 275 118 00FFFF"));
    // Hiding the top frame shows what lies below.
    over->setVisible(false);
    ASSERT_TRUE(run("pixel 155 115 FF0000"));
    // Nothing changed: nothing is presented.
    Ref<HeadlessBackend> hb = app->headless();
    ASSERT_TRUE(hb);
    u64 before = hb->presents();
    app->step();
    app->step();
    EXPECT_EQ(hb->presents(), before);
}

TEST_F(WinSys, TimersTickOnTheVirtualClock) {
    struct Ticks : EventHdlr {
        int n = 0;
        void event(const Ref<EventNode>&, const Ref<Event>& ev) override { n += WinTimerEv::cast(ev) ? 1 : 0; }
    };
    Ref<Ticks> t(new Ticks());
    Ref<WinTimer> timer = WinTimer::create(100);
    timer->eventNode()->add(t);
    timer->start();
    ASSERT_TRUE(run("wait 350"));
    EXPECT_EQ(t->n, 3);
    timer->setPeriod(1000);
    ASSERT_TRUE(run("wait 999"));
    EXPECT_EQ(t->n, 3);
    ASSERT_TRUE(run("wait 1"));
    EXPECT_EQ(t->n, 4);
    timer->stop();
    ASSERT_TRUE(run("wait 5000"));
    EXPECT_EQ(t->n, 4);
    EXPECT_EQ(WinTimer::nextDue(), ALL_ONES64);
    // A timer nobody keeps stops.
    {
        Ref<WinTimer> lost = WinTimer::create(10);
        lost->start();
    }
    EXPECT_EQ(WinTimer::nextDue(), ALL_ONES64);
}

TEST_F(WinSys, OtherThreadsChangeWindowsInsideTheLockAndPostEvents) {
    Row r;
    Ref<Box> sink = Box::make(0, "");
    Ref<EventNode> node = EventNode::create();
    node->add(Ref<EventHdlr>(sink.get()));
    std::atomic<bool> done{false};
    std::thread worker([&] {
        Ref<App> a = App::getApp();
        a->lock();
        r.b->text = "Worker done";
        r.b->c->repaint();
        a->unlock();
        a->post(node, Ref<Event>(new KeyEv(0, 7, 0, 0)));
        done = true;
    });
    ASSERT_TRUE(run("waitfor Worker done 60000"));
    worker.join();
    EXPECT_TRUE(done);
    ASSERT_TRUE(run("wait 10"));
    EXPECT_EQ(sink->joined(), "key7:0:0 ");
    std::string log;
    EXPECT_FALSE(driver->run("waitfor Never shown 2000", log));
    EXPECT_NE(log.find("did not show"), std::string::npos);
}

TEST_F(WinSys, DriverScriptClicksTextsChecksStatesAndWritesShotsAndDumps) {
    Row r;
    r.b->listenMouse();
    r.c->c->setEnabled(false);
    r.a->c->setSelected(true);
    char dir[] = "/tmp/windrvXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    ASSERT_TRUE(run("# a comment\n\nclicktext Beta\nenabled Alpha\ndisabled Gamma\nshot " + d + "/s.png\ndump " + d +
                    "/tree.txt"));
    EXPECT_NE(r.b->joined().find("press@30,10"), std::string::npos);  // the centre of the 60 x 20 box
    Ref<Image> shot = PngFile::read(d + "/s.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixel(150, 115) & 0xFFFFFF, 0xFF0000u);
    std::ifstream t(d + "/tree.txt");
    std::string tree((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    EXPECT_NE(tree.find("Frame \"row\" 100,100 200x40 active"), std::string::npos) << tree;
    // each text with where it was drawn and how wide it is in its font, then the component
    Ref<WinFont> font = WinFont::create("dpl_n7.fnt");
    std::string alpha = "\"Alpha\" [102,102 " + std::to_string(font->width("Alpha")) + "x" +
                        std::to_string(font->height()) + "] 100,100 60x20 selected";
    EXPECT_NE(tree.find(alpha), std::string::npos) << tree;
    EXPECT_NE(tree.find("] 220,100 60x20 disabled"), std::string::npos) << tree;
    EXPECT_TRUE(run("waitenabled Alpha 60000"));
    std::string log;
    // a limit that must run out: Gamma stays disabled
    EXPECT_FALSE(driver->run("waitenabled Gamma 2000", log));
    EXPECT_NE(log.find("did not show enabled within 2000 ms"), std::string::npos) << log;
    EXPECT_FALSE(driver->run("enabled Gamma", log));
    EXPECT_FALSE(driver->run("clicktext Nowhere", log));
    EXPECT_FALSE(driver->run("pixel 105 105 000000", log));
    EXPECT_FALSE(driver->run("frobnicate", log));
    EXPECT_NE(log.find("unknown command"), std::string::npos);
    std::string cmd = "rm -rf " + d;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// A picture button without a text is reached through the caption before it;
// a text wider than its box is dumped at its whole width, beyond the box.
TEST_F(WinSys, DriverClicksTheButtonAfterACaptionAndDumpsWholeTexts) {
    Row r;
    r.c->listenMouse();
    r.c->c->setFocusable(true);
    r.b->text = "Beta is a long caption";
    r.b->c->repaint();
    ASSERT_TRUE(run("clicknext Beta is a long caption"));
    EXPECT_NE(r.c->joined().find("press@30,10"), std::string::npos) << r.c->joined();
    std::string tree = driver->dump();
    u32 wide = WinFont::create("dpl_n7.fnt")->width("Beta is a long caption");
    EXPECT_GT(wide, 60u);
    EXPECT_NE(tree.find("\"Beta is a long caption\" [162,102 " + std::to_string(wide) + "x"), std::string::npos)
        << tree;
    std::string log;
    EXPECT_FALSE(driver->run("clicknext Gamma", log));
    EXPECT_NE(log.find("nothing to click after"), std::string::npos) << log;
}

// A frame sized to its content gets room for its border and title as well,
// also before it was ever sized.
TEST_F(WinSys, FrameFitsItsContentWithItsDecorations) {
    Ref<Frame> f = Frame::create(String::create("fit"), Frame::BORDER | Frame::TITLE);
    f->content()->setLayout(HLayout::create());
    Ref<Box> box = Box::make(0xFF0000, "Fit", Dim(150, 40));
    f->content()->add(box->c);
    f->fitContent();
    EXPECT_EQ(f->contentRect().size(), Dim(150, 40));
    f->fitContent(Dim(320, 10));
    EXPECT_EQ(f->size().w, 320u);
    EXPECT_EQ(f->contentRect().height(), 40u);
}

TEST_F(WinSys, GrabberSeesEveryPressAndRoutedFramesHandInputToTheirRouter) {
    Row r;
    r.a->listenMouse();
    Ref<Box> grab = Box::make(0, "");
    MouseGrabber::onPress()->add(Ref<EventHdlr>(grab.get()));
    ASSERT_TRUE(run("click 5 5\nclick 110 110"));
    EXPECT_EQ(grab->joined(), "press@5,5 press@110,110 ");
    MouseGrabber::onPress()->remove(Ref<EventHdlr>(grab.get()));
    // A router that drops mouse events and hands keys back.
    struct Router : EventHdlr {
        Ref<Frame> f;
        int mouse = 0;
        void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
            if (MouseEv::cast(ev)) ++mouse;
            else f->dispatch(ev);
        }
    };
    Ref<Router> router(new Router());
    router->f = r.f;
    r.a->c->setFocusable(true);
    r.a->listenEvents();
    r.a->c->requestFocus();
    r.a->log.clear();
    ASSERT_TRUE(r.f->routeInput(router));
    ASSERT_TRUE(run("click 110 110\nkey x"));
    EXPECT_EQ(router->mouse, 3);  // move, press, release
    EXPECT_EQ(r.a->joined(), "key58:120:0 ");
    r.f->routeInput(nullptr);
    ASSERT_TRUE(run("click 110 110"));
    EXPECT_NE(r.a->joined().find("press"), std::string::npos);
}

TEST_F(WinSys, CloseControlAsksTheCloseHandler) {
    Ref<Frame> f =
        showFrame("closable", Frame::TITLE | Frame::BORDER | Frame::CLOSE_BOX, Rect::ofSize(300, 300, 120, 60));
    struct Closer : CloseHdlr {
        int n = 0;
        void closeRequested(const Ref<Frame>&) override { ++n; }
    };
    Ref<Closer> h(new Closer());
    f->setCloseHdlr(h);
    // The close box sits at the right of the title bar.
    ASSERT_TRUE(run("click 412 306"));
    EXPECT_EQ(h->n, 1);
    EXPECT_TRUE(f->isVisible());
    f->setCloseHdlr(nullptr);
    ASSERT_TRUE(run("click 412 306"));
    EXPECT_FALSE(f->isVisible());
    // A passive frame (a tool tip) shows without taking the activation.
    Ref<Frame> active = showFrame("active", 0, Rect::ofSize(0, 0, 50, 50));
    Ref<Frame> tip = Frame::create(String::create(""), 0);
    tip->setOption(Frame::OPTION_PASSIVE);
    tip->setSize(20, 10);
    tip->setVisible(true);
    EXPECT_TRUE(active->isActive());
    ASSERT_TRUE(run("click 30 30"));
    EXPECT_TRUE(active->isActive());
    EXPECT_EQ(Frame::stack().back(), active);
}

TEST_F(WinSys, ScrollOffsetMovesAndClipsChildrenAndRevealReachesTheHandler) {
    Ref<Frame> f = showFrame("scroll", 0, Rect::ofSize(0, 0, 200, 100));
    // A clipping view of 100 x 40 at (10, 10) over a tall content of boxes 20 high.
    struct Revealer : RevealHdlr {
        Rect asked;
        u32 h = 0, v = 0;
        void reveal(s32 x, s32 y, u32 w, u32 hh, u32 hm, u32 vm) override {
            asked = Rect::ofSize(x, y, w, hh);
            h = hm;
            v = vm;
        }
    };
    Ref<Revealer> rev(new Revealer());
    Ref<Comp> outer = Comp::create();
    outer->setRevealHdlr(rev);
    Ref<Comp> view = Comp::create();
    view->setClipping(true);
    outer->add(view);
    Ref<Comp> content = Comp::create();
    content->setLayout(VLayout::create());
    view->add(content);
    std::vector<Ref<Box>> rows;
    for (u32 i = 0; i < 5; ++i) {
        rows.push_back(Box::make(0x101010 * (i + 1), "", Dim(100, 20)));
        content->add(rows.back()->c);
    }
    f->content()->add(outer);
    app->step();
    outer->setLayout(nullptr);
    view->setBounds(Point(10, 10), Dim(100, 40));
    content->setBounds(Point(0, 0), Dim(100, 100));
    content->relayout();
    view->setScrollOffset(Point(0, 30));
    app->step();
    // Scrolled by 30: row 1 (y 20..39) keeps its lower half at the view's top, row 3 its upper half at the bottom.
    ASSERT_TRUE(
        run("pixel 20 10 202020\npixel 20 19 202020\npixel 20 20 303030\npixel 20 40 404040\npixel 20 49 404040\n"
            "pixel 20 50 D4D0C8\npixel 20 9 D4D0C8"));
    // Row 4 asks to be seen: relative to the view's visible area it lies at y = 80 - 30.
    rows[4]->c->scrollIntoView(0, 0, 100, 20, 1, 4);
    EXPECT_EQ(rev->asked, Rect::ofSize(0, 50, 100, 20));
    EXPECT_EQ(rev->h, 1u);
    EXPECT_EQ(rev->v, 4u);
    // The mouse finds the row under the scrolled view.
    rows[2]->listenMouse();
    ASSERT_TRUE(run("click 20 35"));
    EXPECT_NE(rows[2]->joined().find("press@10,15"), std::string::npos) << rows[2]->joined();
}

TEST_F(WinSys, RefreshDrawsThroughTheUpdateHandlerAndPresentsOnlyItsArea) {
    struct Update : UpdateHdlr {
        int n = 0;
        void update(const Ref<Graphics>& g) override {
            ++n;
            g->fillRect(Rect(0, 0, 4, 4), 0xFF00FF);
            g->fillRect(Rect(-100, -100, -50, -50), 0xFF00FF);  // outside: cut away
        }
    };
    Row r;
    Ref<Update> up(new Update());
    r.b->c->setUpdateHdlr(up);
    app->step();
    r.b->c->refresh();
    app->step();
    EXPECT_EQ(up->n, 1);
    EXPECT_EQ(app->lastPresented().bounds(), Rect::ofSize(160, 100, 5, 5));
    ASSERT_TRUE(run("pixel 161 101 FF00FF\npixel 170 118 00FF00\npixel 99 99 204060"));
    // Without an update handler a refresh repaints.
    r.b->c->setUpdateHdlr(nullptr);
    r.b->c->refresh();
    ASSERT_TRUE(run("pixel 161 101 00FF00"));
    std::string log;
    EXPECT_FALSE(driver->run("pixel 161 101 FF00FF", log));
}

TEST_F(WinSys, StartChoosesHeadlessWhenAskedOrWithoutDisplay) {
    const char* had = std::getenv("DISPLAY");
    std::string saved = had ? had : "";
    setenv("VELNAR_WINDOW", "headless", 1);
    EXPECT_TRUE(app->start());
    EXPECT_TRUE(app->isHeadless());
    unsetenv("VELNAR_WINDOW");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(app->start());
    EXPECT_TRUE(app->isHeadless());
    if (had) setenv("DISPLAY", saved.c_str(), 1);
}

// A running window's tree reaches a test through the file VELNAR_WINDOW_DUMP
// names: written whole and private after a frame is presented, rewritten when
// the tree changes; a file that cannot be written ends it without harm.
TEST_F(WinSys, LiveDumpFollowsThePresentedFrames) {
    char dir[] = "/tmp/windumpXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir, path = d + "/live.txt";
    setenv("VELNAR_WINDOW", "headless", 1);
    setenv("VELNAR_WINDOW_DUMP", path.c_str(), 1);
    ASSERT_TRUE(app->start());
    Row r;
    app->step();
    std::ifstream first(path);
    std::string tree((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    EXPECT_NE(tree.find("\"Beta\" [162,102 "), std::string::npos) << tree;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    r.b->c->setEnabled(false);
    app->step();
    std::ifstream second(path);
    tree.assign(std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
    EXPECT_NE(tree.find("] 160,100 60x20 disabled"), std::string::npos) << tree;
    // only the dump itself is left in the folder
    EXPECT_EQ(std::system(("test \"$(ls -A " + d + ")\" = live.txt").c_str()), 0);
    setenv("VELNAR_WINDOW_DUMP", (d + "/no/such/folder/live.txt").c_str(), 1);
    ASSERT_TRUE(app->start());
    r.b->c->setEnabled(true);
    app->step();
    r.b->c->setEnabled(false);
    app->step();
    unsetenv("VELNAR_WINDOW_DUMP");
    ASSERT_TRUE(app->start());
    unsetenv("VELNAR_WINDOW");
    EXPECT_EQ(std::system(("rm -rf " + d).c_str()), 0);
}
