// The window system's costs: a full repaint of the 640 x 480 screen, a paint
// of one changed component, the CPU the idle loop uses, and the CPU of a
// 100 ms animation timer that repaints a 64 x 51 picture, on a back end with
// a real clock and no display.
//   winbench
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include "windowsys/layouts/TableLayout.h"
#include "windowsys/windowing/WinTimer.h"
#include "windowsys/windowsvc/App.h"

namespace {
// No display, real time: waits block until the time-out or a wake.
class RealClockBackend : public Backend {
public:
    bool open(const Dim&) override { return true; }
    void present(const Ref<Image>&, const Region&) override {}
    void waitInput(u64 timeoutMs, std::vector<InputEvent>&) override {
        std::unique_lock<std::mutex> g(m);
        if (timeoutMs == ALL_ONES64) cv.wait(g, [this] { return woken; });
        else cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return woken; });
        woken = false;
    }
    void wake() override {
        std::lock_guard<std::mutex> g(m);
        woken = true;
        cv.notify_all();
    }
    u64 now() override {
        using namespace std::chrono;
        return u64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    // Not the headless back end: its clock is real, so timers wake the loop.
    bool isHeadless() const override { return false; }

private:
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
};

struct Cell : PaintHdlr, SizeHdlr, EventHdlr {
    Ref<Comp> c = Comp::create();
    Ref<WinFont> font = WinFont::create("dpl_n7.fnt");
    u32 n;
    explicit Cell(u32 i) : n(i) {}
    void paint(const Ref<Graphics>& g, const Rect&) override {
        g->fillRect(Rect(Point(), c->size()), 0xFFFFE1 ^ (n * 0x010203));
        g->drawRect(Rect(Point(), c->size()), 0x306090);
        g->drawText(font, "1.234.567 MB", 3, 3, 0);
    }
    Dim size(u32, const Dim&) override { return Dim(64, 51); }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
    void event(const Ref<EventNode>&, const Ref<Event>&) override {
        ++n;
        c->repaint();
    }
};

double cpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
}

int main() {
    Ref<App> app = App::getApp();
    Ref<RealClockBackend> be(new RealClockBackend());
    app->setBackend(be);
    Ref<Frame> f = Frame::create(String::create("bench"), 0);
    f->setSize(640, 480);
    Ref<Comp> grid = Comp::create();
    grid->setLayout(TableLayout::create(10, 9));
    std::vector<Ref<Cell>> cells;
    for (u32 i = 0; i < 90; ++i) {
        Ref<Cell> c(new Cell(i));
        c->c->setPaintHdlr(c);
        c->c->setSizeHdlr(c);
        c->c->setSizePolicy(0, 0);
        grid->add(c->c);
        cells.push_back(c);
    }
    f->content()->add(grid);
    f->setVisible(true);
    app->step();

    const int rounds = 200;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        f->content()->repaint();
        app->step();
    }
    double full = since(t0) / rounds * 1000;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds * 10; ++i) {
        cells[45]->c->repaint();
        app->step();
    }
    double part = since(t0) / (rounds * 10) * 1000;
    std::printf("full repaint of the 640x480 screen: %.3f ms\n", full);
    std::printf("paint of one 64x51 component:      %.3f ms (%.1f x faster)\n", part, full / part);

    // The loop on its own thread: idle, then with a 100 ms animation timer.
    std::thread loop([&] { app->run(); });
    double c0 = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double idle = (cpuSeconds() - c0) / 2 * 100;
    app->lock();
    Ref<WinTimer> timer = WinTimer::create(100);
    timer->eventNode()->add(cells[10]);
    timer->start();
    app->unlock();
    c0 = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double anim = (cpuSeconds() - c0) / 3 * 100;
    app->lock();
    timer->stop();
    u32 ticks = cells[10]->n - 10;
    app->unlock();
    app->quit(0);
    loop.join();
    std::printf("idle loop:                          %.3f %% of a core\n", idle);
    std::printf("100 ms animation timer (%u ticks):  %.3f %% of a core\n", ticks, anim);
    return 0;
}
