/*
 * Runs one scanner thread that watches the mouse folder and one reader thread per listed mouse.
 * Readers turn replies into events and feed them to a single shared pointer, which reports to the
 * sink. One lock guards the reader list, the pointer and the stopping flag; waits for events and
 * joins happen outside it. A reader is freed only after its thread was joined, by the scanner or
 * by stop.
 */
#include "MouseInput.h"
#include <algorithm>
#include <memory>
#include "platform/filesvc/Directory.h"

namespace {
// Bit n of a mouse's buttons is button n+1: primary, secondary, middle.
constexpr u32 BUTTON_OF_BIT[3] = {0, 2, 1};
}  // namespace

MousePointer::MousePointer(u32 w, u32 h) : width(s32(w)), height(s32(h)), px(s32(w) / 2), py(s32(h) / 2) {}

// Moves first, so a press in the same event is reported at the new position. Buttons are compared
// with what this mouse held: 0x03 after 0x01 reports only bit 1, as button 2.
void MousePointer::apply(const MouseEvent& ev, u8& held, PointerSink& sink) {
    if (ev.dx || ev.dy) {
        // The inner max keeps the upper bound from falling below 0 for an empty screen, which
        // std::clamp does not allow.
        s32 nx = std::clamp(px + ev.dx, 0, std::max(width - 1, 0));
        s32 ny = std::clamp(py + ev.dy, 0, std::max(height - 1, 0));
        // A pointer pinned at an edge reports nothing.
        if (nx != px || ny != py) {
            px = nx;
            py = ny;
            sink.pointerMoved(px, py);
        }
    }
    for (u32 bit = 0; bit < 3; ++bit) {
        bool was = held & (1u << bit), now = ev.buttons & (1u << bit);
        if (was != now) sink.pointerButton(BUTTON_OF_BIT[bit], px, py, now);
    }
    held = u8(ev.buttons & 7);
}

MouseInput::MouseInput(const Ref<PointerSink>& sink, u32 width, u32 height)
    : sink(sink), pointer(width, height), wake(Sem::create()) {}

Ref<MouseInput> MouseInput::start(const Ref<PointerSink>& sink, u32 width, u32 height, u32 scanMs) {
    Ref<MouseInput> in(new MouseInput(sink, width, height));
    MouseInput* self = in.get();  // the scanner ends in stop, before the object goes
    in->scanner = Thd::create([self, scanMs] {
        for (;;) {
            self->scan();
            // Waits without the lock; stop posts wake to cut the wait short.
            self->wake->wait(scanMs);
            std::lock_guard<std::mutex> g(self->lock);
            if (self->stopping) return;
        }
    });
    return in;
}

void MouseInput::scan() {
    Ref<Directory> dir = Directory::open(MOUSE_FOLDER, false);
    std::vector<std::string> names = dir ? dir->entries() : std::vector<std::string>{};
    std::vector<Reader*> ended;
    {
        std::lock_guard<std::mutex> g(lock);
        // A reader added after stop has taken the list would never be joined.
        if (stopping) return;
        // Readers whose mouse went are collected; a name still listed is read again.
        for (auto it = readers.begin(); it != readers.end();) {
            if ((*it)->done) {
                ended.push_back(*it);
                it = readers.erase(it);
            } else {
                ++it;
            }
        }
        for (const std::string& n : names) {
            bool known = std::any_of(readers.begin(), readers.end(), [&](Reader* r) { return r->name == n; });
            if (known) continue;
            Reader* r = new Reader();
            r->name = n;
            // The new thread first takes the lock held here, so it cannot run ahead of the
            // assignment to r->thread.
            r->thread = Thd::create([this, r] { read(r); });
            if (r->thread) readers.push_back(r);
            else delete r;
        }
    }
    for (Reader* r : ended) {
        // done is the last thing a reader sets, so this join is short.
        r->thread->join();
        delete r;
    }
}

void MouseInput::read(Reader* r) {
    Ref<Con> con;
    {
        std::lock_guard<std::mutex> g(lock);
        // Stored under the lock so that stop can interrupt it. If stop came first, no connection
        // is made and the loop is skipped.
        if (!stopping) con = r->con = Con::create(String::create(r->name), ALL_ONES32);
    }
    while (con) {
        Ref<OutMsg> req = OutMsg::create();
        req->setWord(MOUSE_NEXT_EVENT);
        Ref<InMsg> reply = con->request(req);
        if (!reply) break;  // the mouse went, or we stop
        if (reply->size() < MOUSE_EVENT_BYTES) continue;
        u8 b[MOUSE_EVENT_BYTES];
        reply->read(b, MOUSE_EVENT_BYTES);
        // The casts restore the sign: 0xEC is a movement of -20.
        deliver(r, MouseEvent{b[0], s8(b[1]), s8(b[2]), s8(b[3])});
    }
    std::lock_guard<std::mutex> g(lock);
    r->done = true;
}

// The sink is called with the lock held, so it must not call reading or stop, which take the same
// lock.
void MouseInput::deliver(Reader* r, const MouseEvent& ev) {
    std::lock_guard<std::mutex> g(lock);
    if (!stopping) pointer.apply(ev, r->held, *sink);
}

std::vector<std::string> MouseInput::reading() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    for (Reader* r : readers)
        if (!r->done) out.push_back(r->name);
    return out;
}

// Sets the flag, interrupts waiting requests and takes the list in one locked step. The joins
// follow unlocked, because readers need the lock to finish. A further call returns at once.
void MouseInput::stop() {
    std::vector<Reader*> all;
    {
        std::lock_guard<std::mutex> g(lock);
        if (stopping) return;
        stopping = true;
        for (Reader* r : readers)
            if (r->con) r->con->interrupt();
        all.swap(readers);
    }
    wake->post();
    if (scanner) scanner->join();
    for (Reader* r : all) {
        r->thread->join();
        delete r;
    }
}

MouseInput::~MouseInput() { stop(); }
