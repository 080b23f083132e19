/*
 * Reserves an interrupt line, waits on it and releases it, all over one connection that res opens
 * and the object then owns until its destructor closes it.
 */
#include "IRQ.h"
#include <unistd.h>
#include "hwlink/HwLink.h"

using namespace hwlink;

Ref<IRQ> IRQ::res(u32 line, bool) {
    HwLink* link = HwLink::get();
    if (!link || line >= IRQ_LINES) return nullptr;
    int fd = link->openConnection();
    Reply rep{};
    if (fd < 0 || !HwLink::callOn(fd, Request{OP_IRQ_RESERVE, 0, line, 0, 0, 0}, &rep) || rep.status != STATUS_OK) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    Ref<IRQ> q(new IRQ());
    q->number = line;
    q->fd = fd;
    return q;
}

bool IRQ::wait(u32 timeoutMs) {
    // One waiter at a time, so that two threads' requests and replies do not mix on the
    // connection.
    std::lock_guard<std::mutex> g(lock);
    for (;;) {
        // A wait without limit runs in slices of 60000 ms and asks again after each time-out; a
        // limited wait gives false at its first.
        u32 slice = timeoutMs == ALL_ONES32 ? 60000 : timeoutMs;
        Reply rep{};
        if (!HwLink::callOn(fd, Request{OP_IRQ_WAIT, 0, number, slice, 0, 0}, &rep)) return false;
        if (rep.status == STATUS_OK) return true;
        if (rep.status != STATUS_TIMEOUT || timeoutMs != ALL_ONES32) return false;
    }
}

IRQ::~IRQ() {
    Reply rep{};
    // Sent without the lock: no thread may still be in wait here.
    HwLink::callOn(fd, Request{OP_IRQ_RELEASE, 0, number, 0, 0, 0}, &rep);
    if (fd >= 0) close(fd);
}
