#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include "Backend.h"
#include "WinMan.h"
#include "platform/system/Thd.h"

class HeadlessBackend;
class MouseInput;

// The application object of the window system: its lock, its event loop
// and its back end. The loop runs on one thread; each round waits for input
// or the next timer, then, holding the lock, routes input, fires timers,
// runs posted events, lays out and paints, and presents after unlocking.
// Other threads call the window system only between lock and unlock (the
// lock is recursive); unlocking from another thread wakes the loop so that
// what they changed is painted.
class App : public virtual Object {
public:
    static Ref<App> getApp();

    void lock();
    void unlock();

    // Picks the back end: headless when VELNAR_WINDOW is "headless" or no
    // display is there, else SDL2 (VELNAR_WINDOW_SCALE an integer scale, or
    // "auto" for the largest that fits the desktop); falls back to headless
    // when the window cannot be opened. Without a call the back end is headless.
    // VELNAR_WINDOW_DUMP names a file that then holds the component tree
    // (CompDump) as of the last frame presented, for tests of a real window.
    bool start();
    // Uses this back end (tests).
    void setBackend(const Ref<Backend>& b);
    const Ref<Backend>& backend() const { return be; }
    bool isHeadless() const { return be->isHeadless(); }
    // The headless back end in use; null with a real window.
    Ref<HeadlessBackend> headless() const;

    // Posts ev on node from the event thread's next round (any thread may call it).
    void post(const Ref<EventNode>& node, const Ref<Event>& ev);
    // Input from a source beside the back end (the booted mice), routed in
    // the next round as the back end's own (any thread may call it).
    void injectInput(const InputEvent& in);
    // Booted, the mice listed in "/dev/mouse/" move the pointer (start does
    // this when the program runs booted); quit ends them.
    void startMice();
    void stopMice();
    // Runs the loop until quit; returns the quit code. In the headless back
    // end with VELNAR_TEST_SCRIPT set, the test driver runs that script: it
    // is loaded then from libwintestdriver.so beside the program, and the run
    // fails with a message when that library is missing.
    int run();
    void quit(int code = 0);
    bool quitting() const { return ending; }
    // One round; waits for input up to maxWaitMs when nothing is due.
    void round(u64 maxWaitMs);
    // One round without waiting (the test driver's step).
    void step() { round(0); }
    // The last area presented.
    const Region& lastPresented() const { return presentedArea; }

private:
    App();
    void dispatchInput(const InputEvent& in);

    Ref<Mon> mon;
    Ref<Backend> be;
    Ref<WinMan> wm;
    std::mutex queueLock;
    std::deque<std::pair<Ref<EventNode>, Ref<Event>>> queue;
    std::vector<InputEvent> injected;
    Ref<MouseInput> mice;
    bool ending = false;
    int exitCode = 0;
    u32 loopThread = 0;
    Region presentedArea;
    std::string dumpPath;
    std::string dumpWritten;
};
