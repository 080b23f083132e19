#pragma once
// Helpers of the widget tests: a text to put into buttons, a recorder of
// posted events, and a frame on the headless screen.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "windowsys/graphicsvc/PngFile.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowsvc/App.h"
#include "windowsys/testdriver/TestDriver.h"
#include "windowsys/windowsvc/WinMan.h"
#include "widgets/WidgetEvents.h"
#include "widgets/WidgetLib.h"

// A line of text in the default font.
struct Text : PaintHdlr, SizeHdlr {
    Ref<Comp> c = Comp::create();
    std::string text;
    u32 colour = 0x000000;
    explicit Text(const char* t) : text(t) {}
    static Ref<Text> make(const char* t) {
        Ref<Text> x(new Text(t));
        x->c->setPaintHdlr(x);
        x->c->setSizeHdlr(x);
        x->c->setTransparent(true);
        x->c->setSizePolicy(0, 0);
        return x;
    }
    void paint(const Ref<Graphics>& g, const Rect&) override {
        g->drawText(WidgetLib::defaultFont(), text.c_str(), 0, 0, c->isEnabled() ? colour : 0x808080);
    }
    Dim size(u32, const Dim&) override {
        Ref<WinFont> f = WidgetLib::defaultFont();
        return Dim(f->width(text.c_str()), f->height());
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
};

// Writes "name:id" for every event that reaches it on a node it was added to.
struct Recorder : EventHdlr {
    std::vector<std::string> seen;
    std::vector<Ref<Event>> events;
    void listen(const Ref<EventNode>& n, const char* name) {
        names.push_back({n, name});
        n->add(Ref<EventHdlr>(this));
    }
    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override {
        std::string name = "?";
        for (auto& p : names)
            if (p.first == node) name = p.second;
        seen.push_back(name + ":" + std::to_string(ev->id()));
        events.push_back(ev);
    }
    std::string joined() const {
        std::string s;
        for (const std::string& x : seen) s += (s.empty() ? "" : " ") + x;
        return s;
    }
    void clear() {
        seen.clear();
        events.clear();
    }
    std::vector<std::pair<Ref<EventNode>, std::string>> names;
};

// A frame without decorations at (x, y) whose content lays its children out in a row.
inline Ref<Frame> testFrame(s32 x, s32 y, u32 w, u32 h, bool row = true) {
    Ref<Frame> f = Frame::create(String::create("test"), 0);
    f->setPosition(x, y);
    f->setSize(w, h);
    if (row) f->content()->setLayout(HLayout::create());
    else f->content()->setLayout(VLayout::create());
    f->setVisible(true);
    f->activate();
    App::getApp()->step();
    return f;
}

// Compares the screen with the golden picture dir/name, or writes it when
// DUPLORA_UPDATE_GOLDEN is 1; a differing screen goes to name.actual.png.
inline void expectGolden(const std::string& dir, const char* name) {
    std::string path = dir + "/" + name;
    Ref<Image> screen = WinMan::create()->screen();
    if (const char* u = std::getenv("DUPLORA_UPDATE_GOLDEN"); u && *u == '1') {
        ASSERT_TRUE(PngFile::write(screen, path));
        return;
    }
    Ref<Image> golden = PngFile::read(path);
    ASSERT_TRUE(golden) << path << " is missing: its goldens target makes it";
    ASSERT_EQ(golden->size(), screen->size());
    u32 differ = 0;
    for (u32 y = 0; y < screen->height(); ++y)
        for (u32 x = 0; x < screen->width(); ++x)
            if ((golden->pixel(s32(x), s32(y)) & 0xFFFFFF) != (screen->pixel(s32(x), s32(y)) & 0xFFFFFF)) ++differ;
    if (differ) PngFile::write(screen, std::string(name) + ".actual.png");
    EXPECT_EQ(differ, 0u) << name << " differs; the screen is in " << name << ".actual.png";
}

// The screen point at (dx, dy) inside a component.
inline Point at(const Ref<Comp>& c, s32 dx = 2, s32 dy = 2) { return c->screenPos().add(Point(dx, dy)); }

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = App::getApp();
        wm = WinMan::create();
        driver = TestDriver::create();
    }
    void TearDown() override {
        for (Ref<Frame>& f : frames) f->setVisible(false);
        app->step();
    }
    Ref<Frame> frame(s32 x, s32 y, u32 w, u32 h, bool row = true) {
        frames.push_back(testFrame(x, y, w, h, row));
        return frames.back();
    }
    bool run(const std::string& script) {
        std::string log;
        bool ok = driver->run(script, log);
        EXPECT_TRUE(ok) << log;
        return ok;
    }
    void click(const Point& p) { run("click " + std::to_string(p.x) + " " + std::to_string(p.y)); }
    void move(const Point& p) {
        wm->pointerMoved(p);
        app->step();
    }
    void press(bool down) {
        wm->button(0, down);
        app->step();
    }
    Ref<App> app;
    Ref<WinMan> wm;
    Ref<TestDriver> driver;
    std::vector<Ref<Frame>> frames;
};
