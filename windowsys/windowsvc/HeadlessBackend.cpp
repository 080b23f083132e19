#include "HeadlessBackend.h"

Ref<HeadlessBackend> HeadlessBackend::create() { return Ref<HeadlessBackend>(new HeadlessBackend()); }

void HeadlessBackend::present(const Ref<Image>& screen, const Region& damage) {
    (void)screen;
    (void)damage;
    ++presented;
}

void HeadlessBackend::waitInput(u64 timeoutMs, std::vector<InputEvent>& out) {
    std::unique_lock<std::mutex> g(m);
    // Virtual time does not pass while waiting: only input or a wake end a
    // wait, and a wait with a time-out returns at once.
    if (queue.empty() && !woken && timeoutMs == ALL_ONES64) cv.wait(g, [this] { return !queue.empty() || woken; });
    woken = false;
    while (!queue.empty()) {
        out.push_back(queue.front());
        queue.pop_front();
    }
}

void HeadlessBackend::wake() {
    std::lock_guard<std::mutex> g(m);
    woken = true;
    cv.notify_all();
}

u64 HeadlessBackend::now() {
    std::lock_guard<std::mutex> g(m);
    return clock;
}

void HeadlessBackend::inject(const InputEvent& ev) {
    std::lock_guard<std::mutex> g(m);
    queue.push_back(ev);
    cv.notify_all();
}

void HeadlessBackend::advance(u64 ms) {
    std::lock_guard<std::mutex> g(m);
    clock += ms;
}
