// The costs of a long text list on the headless back end: opening a list of
// 10,000 rows in a scroll view (rows added, laid out and painted), one
// scroll step of its bar, and one selection change by key (with the reveal
// and the repaint it brings).
//   listbench [rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "widgets/compound/TextList.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowsvc/App.h"
#include "widgets/ScrollView.h"
#include "widgets/WidgetEvents.h"

namespace {
double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main(int argc, char** argv) {
    u32 rows = argc > 1 ? u32(std::strtoul(argv[1], nullptr, 10)) : 10000;
    if (rows < 2) rows = 2;
    Ref<App> app = App::getApp();
    Ref<WinMan> wm = WinMan::create();
    Ref<Frame> f = Frame::create(String::create("bench"), Frame::BORDER | Frame::TITLE);
    f->setPosition(20, 20);
    f->setSize(400, 300);
    f->content()->setLayout(HLayout::create());
    f->setVisible(true);
    f->activate();
    app->step();

    auto t0 = std::chrono::steady_clock::now();
    Ref<TextList> list = TextList::create();
    for (u32 i = 0; i < rows; ++i)
        list->addRow(String::create(("Drive " + std::to_string(i) + ": 238,475 MB - ATA disk").c_str()));
    Ref<ScrollView> scroll = ScrollView::create(View::create(list, 0), true, false);
    f->content()->add(scroll);
    for (int i = 0; i < 3; ++i) app->step();
    double open = msSince(t0);
    list->comp()->requestFocus();
    app->step();

    // Scroll steps: the bar's value moves by a row's height and the view follows.
    Ref<ScrollBar> bar = scroll->verticalBar();
    const u32 steps = 200;
    t0 = std::chrono::steady_clock::now();
    for (u32 i = 0; i < steps; ++i) {
        bar->setValue(bar->value() + 14);
        bar->eventNode()->post(Ref<Event>(new ScrollBarEv(1, bar)));
        app->step();
    }
    double scrollStep = msSince(t0) / steps;

    // Selection changes by the Down key, each brought into sight.
    const u32 moves = 200;
    t0 = std::chrono::steady_clock::now();
    for (u32 i = 0; i < moves; ++i) {
        wm->key(Key::DOWN, 0, true);
        wm->key(Key::DOWN, 0, false);
        app->step();
    }
    double select = msSince(t0) / moves;
    // And one jump to the far end.
    t0 = std::chrono::steady_clock::now();
    wm->key(Key::END, 0, true);
    wm->key(Key::END, 0, false);
    app->step();
    double jump = msSince(t0);

    std::printf("text list of %u rows: open %.1f ms\n", rows, open);
    std::printf("scroll step:                %.3f ms\n", scrollStep);
    std::printf("selection change (Down):    %.3f ms\n", select);
    std::printf("jump to the last row (End): %.3f ms\n", jump);
    bool ok = list->selectedRow() == rows - 1;
    if (!ok) std::printf("the list did not end on its last row\n");
    return ok ? 0 : 1;
}
