// A small program on the window system for the real-window test: a button
// box that reports presses, a text box that shows what is typed, F12 writes
// a screenshot to $WINPROBE_SHOT, Esc ends it. Every event is a line on
// standard output.
#include <cstdio>
#include <cstdlib>
#include "WinTestKit.h"
#include "windowsys/graphicsvc/PngFile.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"

namespace {
// One handler serves both boxes: it sits on the button's mouse node and the input's event node,
// and the casts tell the two kinds of event apart.
struct Probe : EventHdlr {
    Ref<Box> button = Box::make(0xC0C0C0, "Click me", Dim(120, 30));
    Ref<Box> input = Box::make(0xFFFFFF, "", Dim(200, 20));
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            if (m->id() != MouseEv::PRESSED) return;
            // The position is relative to the button: a click at (80, 35) on the screen, less the
            // insets of 20, prints 60 15.
            std::printf("press %d %d %u\n", m->pos().x, m->pos().y, m->button());
            button->colour = 0xFFFF00;
            button->c->repaint();
        } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            if (k->id() != KeyEv::PRESSED) return;
            std::printf("key %u %u\n", k->code(), k->character());
            if (k->code() == Key::ESC) App::getApp()->quit(0);
            if (k->code() == Key::F12) {
                const char* path = std::getenv("WINPROBE_SHOT");
                // With the variable unset nothing is written and the line says failed. The picture
                // is the screen as last composed, so a repaint still pending is not in it.
                bool ok = path && PngFile::write(WinMan::create()->screen(), path);
                std::printf("shot %s\n", ok ? "written" : "failed");
            }
            // Control characters and keys without a character add no text. Typing hi prints typed
            // h, then typed hi.
            if (k->character() >= 32) {
                input->text += char(k->character());
                input->c->repaint();
                std::printf("typed %s\n", input->text.c_str());
            }
        }
        // Output sent to a file is buffered in blocks; without the flush a process waiting for a
        // line could miss it while the program runs.
        std::fflush(stdout);
    }
};
}

int main() {
    Ref<App> app = App::getApp();
    app->start();
    Ref<Frame> main = Frame::create(String::create("Duplora"), 0);
    main->setSize(640, 480);
    main->setBackground(0xE0E8F0);
    Ref<Probe> probe(new Probe());
    Ref<Comp> column = Comp::create();
    column->setLayout(VLayout::create());
    column->setInsets(20, 20, 20, 20);
    column->setGaps(10, 10);
    column->add(probe->button->c);
    column->add(probe->input->c);
    main->content()->add(column);
    probe->button->c->mouseNode()->add(probe);
    probe->input->c->setFocusable(true);
    probe->input->c->eventNode()->add(probe);
    main->setVisible(true);
    // Keys go to the focused component, so without this request typing would not reach the input
    // box.
    probe->input->c->requestFocus();
    // One step lays out and paints the frame before ready is printed, so whoever waits for that
    // line can click at once.
    app->step();
    std::printf("ready %s\n", app->isHeadless() ? "headless" : "window");
    std::fflush(stdout);
    return app->run();
}
