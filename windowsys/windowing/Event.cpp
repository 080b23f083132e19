/*
 * Delivers events to handlers held by weak reference, in the order they were added. Each entry
 * gets a rising serial number, by which post finds its place again while handlers add, remove or
 * post in turn. posting counts the nested posts, and entries are erased only when it is zero.
 */
#include "Event.h"
#include <algorithm>

Ref<EvType> EvType::create(const char* name) {
    Ref<EvType> t(new EvType());
    t->label = String::create(name ? name : "");
    return t;
}

Ref<EventNode> EventNode::create() { return Ref<EventNode>(new EventNode()); }

void EventNode::add(const Ref<EventHdlr>& hdlr) {
    if (!hdlr || contains(hdlr)) return;
    entries.push_back(Entry{WeakRef<EventHdlr>(hdlr), hdlr.get(), nextSerial++, false});
}

void EventNode::remove(const Ref<EventHdlr>& hdlr) {
    for (Entry& e : entries)
        if (e.id == hdlr.get() && !e.removed) e.removed = true;
    if (posting == 0)
        entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.removed; }),
                      entries.end());
}

bool EventNode::contains(const Ref<EventHdlr>& hdlr) const {
    // A dead handler's address can be reused by a new one, so an entry counts only while its weak
    // reference still resolves.
    for (const Entry& e : entries)
        if (e.id == hdlr.get() && !e.removed && e.hdlr.get()) return true;
    return false;
}

u32 EventNode::count() const {
    u32 n = 0;
    for (const Entry& e : entries)
        if (!e.removed && e.hdlr.get()) ++n;
    return n;
}

u32 EventNode::post(const Ref<Event>& ev) {
    Ref<EventNode> self(this);  // a handler may drop the last other reference
    ++posting;
    const u64 limit = nextSerial;  // handlers added during this post wait for the next one
    u32 called = 0;
    // Walk by serial number rather than by position, since handlers may
    // change the list while they run.
    u64 after = 0;
    for (;;) {
        Ref<EventHdlr> next;
        u64 serial = 0;
        for (const Entry& e : entries) {
            // With serials 4 and 5 and limit 6, a handler that 4 adds gets serial 6 and is passed
            // over; if 4 removes 5, the flag skips it.
            if (e.serial > after && e.serial < limit && !e.removed) {
                if (Ref<EventHdlr> h = e.hdlr.get()) {
                    next = h;
                    serial = e.serial;
                    break;
                }
            }
        }
        if (!next) break;
        after = serial;
        next->event(self, ev);
        ++called;
    }
    if (--posting == 0)
        entries.erase(
            std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.removed || !e.hdlr.get(); }),
            entries.end());
    return called;
}
