#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include "Backend.h"

// No display: the screen stays in memory, input is injected (by the test
// driver) and the clock is virtual: it moves only when advanced, while real
// time still passes for worker threads.
class HeadlessBackend : public Backend {
public:
    static Ref<HeadlessBackend> create();
    bool open(const Dim& screen) override {
        (void)screen;
        return true;
    }
    void present(const Ref<Image>& screen, const Region& damage) override;
    void waitInput(u64 timeoutMs, std::vector<InputEvent>& out) override;
    void wake() override;
    u64 now() override;
    bool isHeadless() const override { return true; }

    void inject(const InputEvent& ev);
    void advance(u64 ms);
    u64 presents() const { return presented; }

private:
    HeadlessBackend() = default;
    std::mutex m;
    std::condition_variable cv;
    std::deque<InputEvent> queue;
    bool woken = false;
    u64 clock = 0;
    u64 presented = 0;
};
