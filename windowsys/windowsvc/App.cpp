/*
 * Drives the window system in rounds: a round collects input from the back end and the injected
 * list, routes it through WinMan, fires timers, posts queued events, composes, and presents what
 * changed. Two locks divide the work: queueLock guards the two lists that other threads fill,
 * while the monitor covers the components during routing and painting. Whoever adds to a list
 * wakes the back end afterwards, so that a round blocked in waitInput goes on. start chooses the
 * back end, run repeats rounds until quit sets the ending flag.
 */
#include "App.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include "CompDump.h"
#include "HeadlessBackend.h"
#include "Sdl2Backend.h"
#include "windowsys/inputsvc/Keyboard.h"
#include "windowsys/inputsvc/MouseInput.h"
#include "platform/loader/Binary.h"
#include "platform/system/Sys.h"
#include "platform/system/Stream.h"
#include "windowsys/windowing/WinTimer.h"

namespace {
// The library of the test driver (libwintestdriver.so), in the library folder
// beside the program's.
constexpr const char* TEST_DRIVER = "wintestdriver";

void report(const std::string& line) {
    std::string l = "App: " + line + "\n";
    Debug::out()->write(l.data(), u32(l.size()));
}

// The mice's pointer as input of the loop.
class InjectedPointer : public PointerSink {
public:
    explicit InjectedPointer(App* app) : app(app) {}
    void pointerMoved(s32 x, s32 y) override {
        InputEvent in;
        in.kind = InputEvent::MOTION;
        in.x = x;
        in.y = y;
        app->injectInput(in);
    }
    // The position travels with the button, so that dispatchInput can bring the pointer there
    // before the press or release counts.
    void pointerButton(u32 button, s32 x, s32 y, bool down) override {
        InputEvent in;
        in.kind = InputEvent::BUTTON;
        in.button = button;
        in.down = down;
        in.x = x;
        in.y = y;
        app->injectInput(in);
    }

private:
    App* app;  // the one application object, which outlives its mice
};
}

Ref<App> App::getApp() {
    static Ref<App> one(new App());
    return one;
}

// A headless back end is set at once, so be is usable and the timers have a clock even when start
// is not called.
App::App() : mon(Mon::create()), wm(WinMan::create()) { setBackend(HeadlessBackend::create()); }

void App::setBackend(const Ref<Backend>& b) {
    be = b;
    Ref<Backend> keep = b;
    // The closure holds its own reference, so the back end it reads stays alive as long as the
    // closure does, whatever be points to later.
    WinTimer::setClock([keep] { return keep->now(); });
}

Ref<HeadlessBackend> App::headless() const { return refCast<HeadlessBackend>(be); }

void App::lock() { mon->enter(); }

void App::unlock() {
    mon->exit();
    // The loop's own thread skips the wake: it composes later in the same round, and a wake left
    // pending would cut the next wait short.
    if (Thd::current() != loopThread) be->wake();
}

bool App::start() {
    if (Sys::info(Sys::INFO_HOSTED) == 0) startMice();
    const char* dump = std::getenv("VELNAR_WINDOW_DUMP");
    dumpPath = dump ? dump : "";
    dumpWritten.clear();
    const char* mode = std::getenv("VELNAR_WINDOW");
    // A display variable that is set but empty counts as no display.
    bool display = (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
                   (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"));
    if ((mode && std::strcmp(mode, "headless") == 0) || !display) {
        setBackend(HeadlessBackend::create());
        return true;
    }
    const char* scale = std::getenv("VELNAR_WINDOW_SCALE");
    u32 s = 1;
    // The scale 0 asks the back end to choose; without the variable it is 1, and larger numbers
    // are cut to 8, so "12" gives 8.
    if (scale && std::strcmp(scale, "auto") == 0) s = 0;
    else if (scale) s = u32(std::strtoul(scale, nullptr, 10));
    if (s > 8) s = 8;
    Ref<Sdl2Backend> sdl = Sdl2Backend::create(s);
    if (!sdl->open(wm->screenSize())) {
        report("no window could be opened; running headless");
        setBackend(HeadlessBackend::create());
        return false;
    }
    setBackend(sdl);
    return true;
}

void App::post(const Ref<EventNode>& node, const Ref<Event>& ev) {
    if (!node || !ev) return;
    {
        std::lock_guard<std::mutex> g(queueLock);
        // The entry holds references to node and event, so both live until a round has posted
        // them, even if the caller lets go.
        queue.emplace_back(node, ev);
    }
    be->wake();
}

void App::injectInput(const InputEvent& in) {
    {
        std::lock_guard<std::mutex> g(queueLock);
        injected.push_back(in);
    }
    be->wake();
}

void App::startMice() {
    if (mice) return;
    Dim screen = wm->screenSize();
    mice = MouseInput::start(makeRef<InjectedPointer>(this), u32(screen.w), u32(screen.h));
}

void App::stopMice() {
    if (mice) mice->stop();
    mice = nullptr;
}

void App::quit(int code) {
    stopMice();
    // The flag is set before the wake, so a loop blocked in waitInput sees it on return. A round
    // already under way runs to its end.
    ending = true;
    exitCode = code;
    be->wake();
}

void App::dispatchInput(const InputEvent& in) {
    switch (in.kind) {
    case InputEvent::KEY: {
        u32 code;
        u8 ch;
        // A key without a translation is dropped here, press and release alike. The modifiers
        // passed are those from before this key, because wm->key updates them afterwards.
        if (!Keyboard::translate(Keyboard::fromUsbUsage(in.scancode), wm->modifiers(), code, ch)) return;
        wm->key(code, ch, in.down);
        break;
    }
    case InputEvent::MOTION: wm->pointerMoved(Point(in.x, in.y)); break;
    case InputEvent::BUTTON:
        // WinMan::button acts at the pointer's last known place, so a click that comes from
        // elsewhere moves the pointer first. At an unchanged place no extra move is sent.
        if (Point(in.x, in.y) != wm->pointerPos()) wm->pointerMoved(Point(in.x, in.y));
        wm->button(in.button, in.down);
        break;
    case InputEvent::QUIT: wm->closeRequested(); break;
    case InputEvent::EXPOSE: wm->damageScreen(Rect(Point(), wm->screenSize())); break;
    }
}

void App::round(u64 maxWaitMs) {
    loopThread = Thd::current();
    u64 wait = maxWaitMs;
    {
        std::lock_guard<std::mutex> g(queueLock);
        if (!queue.empty() || !injected.empty()) wait = 0;
    }
    // Headless, virtual time passes only when the test driver advances it, so
    // an open-ended wait does not end for a timer (it would spin).
    u64 due = WinTimer::nextDue();
    u64 now = be->now();
    bool virtualClock = be->isHeadless() && maxWaitMs == ALL_ONES64;
    // With due 1500 and now 1480 an endless wait shrinks to 20 ms. An overdue timer gives 0, since
    // the unsigned difference would wrap round to a huge wait.
    if (due != ALL_ONES64 && !virtualClock) wait = std::min<u64>(wait, due > now ? due - now : 0);
    std::vector<InputEvent> input;
    if (!ending) be->waitInput(wait, input);
    {
        std::lock_guard<std::mutex> g(queueLock);
        // The back end's input goes before the injected input, whatever their order in time.
        input.insert(input.end(), injected.begin(), injected.end());
        injected.clear();
    }
    Region damage;
    std::string tree;
    {
        // Taken after the wait, so other threads can use the window system while the loop sleeps.
        MonLock g(mon);
        for (const InputEvent& in : input) dispatchInput(in);
        WinTimer::fireDue();
        std::deque<std::pair<Ref<EventNode>, Ref<Event>>> work;
        {
            std::lock_guard<std::mutex> q(queueLock);
            // The swap empties the queue in one step and frees queueLock before handlers run: a
            // handler may call post, which takes the same non-recursive mutex. What it posts runs
            // in the next round, so handlers that keep posting cannot hold up painting.
            work.swap(queue);
        }
        for (auto& w : work) w.first->post(w.second);
        damage = wm->compose();
        // The text is made under the lock because it walks the components; the slower file writing
        // waits until after the unlock.
        if (!dumpPath.empty() && !damage.isEmpty()) tree = CompDump::text();
    }
    if (!damage.isEmpty()) {
        be->present(wm->screen(), damage);
        presentedArea = damage;
    }
    // Only a changed tree is written again (the copy page animates ten times a second).
    if (!tree.empty() && tree != dumpWritten) {
        if (CompDump::write(dumpPath, tree)) {
            dumpWritten = tree;
        } else {
            report("cannot write the component dump \"" + dumpPath + "\"");
            // An empty path turns dumping off, so a failure is reported once and not at every
            // frame.
            dumpPath.clear();
        }
    }
}

int App::run() {
    loopThread = Thd::current();
    const char* script = std::getenv("VELNAR_TEST_SCRIPT");
    // With a real window the script variable is ignored and the normal loop runs.
    if (script && *script && isHeadless()) {
        std::ifstream f(script);
        // The script's verdict is for whoever runs it: standard error,
        // wherever the program sends its debug channel.
        if (!f) {
            std::fprintf(stderr, "App: test script \"%s\" not found\n", script);
            return 1;
        }
        std::ostringstream s;
        s << f.rdbuf();
        // The driver is a library of its own, so that the product carries
        // none of it; only a run with a script loads it.
        using ScriptRun = bool (*)(const std::string* script, std::string* log);
        // The lookup gives an untyped address, so the driver's function must have exactly the
        // ScriptRun signature; nothing checks it here.
        auto runScript = reinterpret_cast<ScriptRun>(Binary::info(String::create(TEST_DRIVER), "velnarRunTestScript"));
        if (!runScript) {
            std::fprintf(stderr,
                         "App: test script \"%s\" needs the test driver, lib%s.so, in the program's folder or ../lib\n",
                         script, TEST_DRIVER);
            return 1;
        }
        std::string text = s.str();
        std::string log;
        bool ok = runScript(&text, &log);
        std::fwrite(log.data(), 1, log.size(), stderr);
        if (!ok) return 1;
        // A script that passes ends with the code given to quit, or 0 without a quit; the loop
        // below is not entered.
        return exitCode;
    }
    while (!ending) round(ALL_ONES64);
    return exitCode;
}
