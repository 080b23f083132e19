/*
 * Gives tests a box that draws itself and logs, as text, the events of the nodes it is added to. A
 * test takes a box from make, puts its component into a frame's content and calls listenMouse or
 * listenEvents; joined then turns the log into one string to compare. Until it is added to a node,
 * a box is painted and measured but logs nothing.
 */
#pragma once
// Small components for the window system's tests: a box that paints a
// colour and a text, and a handler that records what reaches it.
#include <string>
#include <vector>
#include "windowsys/windowing/WinTimer.h"
#include "windowsys/windowsvc/App.h"
#include "windowsys/testdriver/TestDriver.h"

struct Box : PaintHdlr, SizeHdlr, EventHdlr {
    Ref<Comp> c = Comp::create();
    u32 colour;
    std::string text;
    Dim want;
    std::vector<std::string> log;  // events seen, as short words
    bool takeKeys = true;
    bool passKeys = false;
    Box(u32 col, const char* t, Dim w = Dim(60, 20)) : colour(col), text(t), want(w) {}
    static Ref<Box> make(u32 col, const char* t, Dim w = Dim(60, 20)) {
        Ref<Box> b(new Box(col, t, w));
        b->c->setPaintHdlr(b);
        b->c->setSizeHdlr(b);
        b->c->setSizePolicy(0, 0);
        return b;
    }
    // The node gets a Ref built from this, so the box must already be held by a Ref, as make
    // returns it.
    void listenMouse() { c->mouseNode()->add(Ref<EventHdlr>(this)); }
    void listenEvents() { c->eventNode()->add(Ref<EventHdlr>(this)); }
    // Colour and text are read at paint time, so a test that changes them must call repaint on the
    // component.
    void paint(const Ref<Graphics>& g, const Rect&) override {
        g->fillRect(Rect(Point(), c->size()), colour);
        if (!text.empty()) g->drawText(WinFont::create("dpl_n7.fnt"), text.c_str(), 2, 2, 0x000000);
    }
    Dim size(u32 kind, const Dim&) override { return kind == 2 ? want : want; }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            static const char* names[] = {"press", "release", "move", "enter", "leave", "drag"};
            log.push_back(std::string(m->id() < 6 ? names[m->id()] : "?") + "@" + std::to_string(m->pos().x) + "," +
                          std::to_string(m->pos().y));
        } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            // Releases leave no entry, though passKeys passes them on too. A typed B logs as
            // key61:66:1: code, character, modifiers.
            if (k->id() == KeyEv::PRESSED)
                log.push_back("key" + std::to_string(k->code()) + ":" + std::to_string(k->character()) + ":" +
                              std::to_string(k->modifiers()));
            if (passKeys) k->pass();
        } else if (Ref<FocusEv> f = FocusEv::cast(ev)) {
            log.push_back(f->id() == 0 ? "focus" : "blur");
        } else if (EnableEv::cast(ev)) {
            log.push_back(ev->id() == 0 ? "enabled" : "disabled");
        }
    }
    // A space follows the last entry too, so expected strings end in one; an empty log gives an
    // empty string.
    std::string joined() const {
        std::string s;
        for (const std::string& l : log) s += l + " ";
        return s;
    }
};

// A visible frame at a place, its content laid out by an HLayout of boxes.
inline Ref<Frame> showFrame(const char* title, u32 flags, Rect at) {
    Ref<Frame> f = Frame::create(String::create(title), flags);
    f->setPosition(at.x1, at.y1);
    f->setSize(at.width(), at.height());
    f->setVisible(true);
    return f;
}
