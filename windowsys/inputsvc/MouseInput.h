#pragma once
#include <mutex>
#include <string>
#include <vector>
#include "platform/inputcodes/MouseEvent.h"
#include "platform/system/Chn.h"
#include "platform/system/Thd.h"

// Where mouse input goes: pointer positions on the screen and button changes
// (0 primary, 1 middle, 2 secondary, as the window system numbers them).
class PointerSink : public virtual Object {
public:
    virtual void pointerMoved(s32 x, s32 y) = 0;
    virtual void pointerButton(u32 button, s32 x, s32 y, bool down) = 0;
};

// The pointer that the mice move: relative movements kept on the screen,
// presses and releases from the changes of each mouse's own button bits.
class MousePointer {
public:
    MousePointer(u32 width, u32 height);
    // held: the buttons this mouse held so far; updated.
    void apply(const MouseEvent& ev, u8& held, PointerSink& sink);
    s32 x() const { return px; }
    s32 y() const { return py; }

private:
    s32 width, height;
    s32 px, py;
};

// The booted input path's mice: every name listed in "/dev/mouse/" is read
// on a thread of its own, one request for the next event after the other;
// the folder is looked at again every scanMs for mice plugged in later.
class MouseInput : public virtual Object {
public:
    static Ref<MouseInput> start(const Ref<PointerSink>& sink, u32 width, u32 height, u32 scanMs = 1000);
    // Ends the scan and every reader; waits for their threads.
    void stop();
    // The names being read now.
    std::vector<std::string> reading();
    ~MouseInput() override;

private:
    MouseInput(const Ref<PointerSink>& sink, u32 width, u32 height);
    struct Reader {
        std::string name;
        Ref<Con> con;
        Ref<Thd> thread;
        u8 held = 0;
        bool done = false;
    };
    void scan();
    void read(Reader* reader);
    void deliver(Reader* reader, const MouseEvent& ev);

    Ref<PointerSink> sink;
    std::mutex lock;  // the readers, the pointer and the stop
    MousePointer pointer;
    std::vector<Reader*> readers;
    Ref<Thd> scanner;
    Ref<Sem> wake;
    bool stopping = false;
};
