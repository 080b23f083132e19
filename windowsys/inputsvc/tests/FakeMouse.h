#pragma once
#include <deque>
#include <mutex>
#include "platform/filesvc/Directory.h"
#include "platform/inputcodes/MouseEvent.h"
#include "platform/system/Chn.h"
#include "platform/system/Thd.h"

// A mouse service as the USB stack publishes one: a named channel listed in
// "/dev/mouse/" that answers each request with the next event once there is one.
class FakeMouse : public ConMan {
public:
    static Ref<FakeMouse> publish(const char* name) {
        Ref<FakeMouse> m(new FakeMouse());
        m->name = String::create(name);
        m->chn = Chn::create(Ref<ConMan>(m), m->name);
        if (!m->chn) return nullptr;
        Directory::open(MOUSE_FOLDER, true)->addEntry(m->name);
        FakeMouse* self = m.get();
        m->worker = Thd::create([self] { self->serve(); });
        return m;
    }
    void send(u8 buttons, s8 dx, s8 dy) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back({buttons, dx, dy, 0});
        ready->post();
    }
    void withdraw() {
        Directory::open(MOUSE_FOLDER, true)->removeEntry(name);
        chn->close();
        ready->post();
        worker->join();
        chn = nullptr;  // it holds us as its manager
    }
    bool connect(u32) override { return true; }
    void disconnect(u32) override {}

private:
    void serve() {
        while (Ref<InMsg> req = chn->receive()) {
            ready->wait();
            std::lock_guard<std::mutex> g(lock);
            if (events.empty()) return;  // withdrawn
            MouseEvent ev = events.front();
            events.pop_front();
            u8 b[4] = {ev.buttons, u8(ev.dx), u8(ev.dy), u8(ev.wheel)};
            Ref<OutMsg> reply = OutMsg::create();
            reply->write(b, 4);
            req->reply(reply);
        }
    }
    Ref<String> name;
    Ref<Chn> chn;
    Ref<Thd> worker;
    Ref<Sem> ready = Sem::create();
    std::mutex lock;
    std::deque<MouseEvent> events;
};
