/*
 * Runs a derived task's run on a thread of its own while another thread pauses, resumes, aborts
 * and polls it. The control calls change running and cancelRequested under the control monitor;
 * the task thread looks at both in waitIfPaused, so a work loop reacts only as often as it calls
 * that. Abort acts on a paused task and returns once the thread has ended.
 */
#include "ImageCopyTaskBase.h"
#include "copycore/log/Logger.h"

// A limit of 0 becomes the largest u32, so targetFailed needs no special case.
ImageCopyTaskBase::ImageCopyTaskBase(u32 targetCount, u32 limit)
    : wakeSem(Sem::create(0)),
      errorLimit(limit == 0 ? 0xFFFFFFFFu : limit),
      control(Mon::create()),
      count(targetCount),
      targets(new TargetCounters[targetCount ? targetCount : 1]) {}

ImageCopyTaskBase::~ImageCopyTaskBase() = default;

void ImageCopyTaskBase::start() {
    MonLock g(control);
    if (thread) return;
    cancelRequested.store(false);
    // The thread keeps its own reference, so the task outlives a caller that lets go of it.
    Ref<ImageCopyTaskBase> self(this);
    running.store(true);
    thread = Thd::create([self] { self->run(); }, 8, 0x10000);
    if (!thread) {
        running.store(false);
        logAt(LOG_ERROR)->str("ImageCopyTaskBase::start: no thread").endl();
    }
}

void ImageCopyTaskBase::pause() {
    MonLock g(control);
    if (running.load() && thread) running.store(false);
}

void ImageCopyTaskBase::resume() {
    MonLock g(control);
    if (!running.load() && thread) {
        // Set before the post, or the woken thread could still see a pause and wait again.
        running.store(true);
        wakeSem->post();
    }
}

void ImageCopyTaskBase::abort() {
    Ref<Thd> t;
    {
        MonLock g(control);
        if (running.load() || !thread) return;
        t = thread;
        cancelRequested.store(true);
        t->cancel();
        wakeSem->post();
    }
    // Joined without the lock, so other control calls are not held up. The thread is cleared only
    // afterwards, so start cannot run a second one beside it.
    t->join();
    MonLock g(control);
    thread = nullptr;
}

bool ImageCopyTaskBase::waitIfPaused() {
    if (cancelled()) return true;
    Thd::sleep(0);
    // A wake-up left over from an earlier resume only costs one more look.
    while (!running.load() && !cancelled()) wakeSem->wait(250);
    return cancelled();
}

u32 ImageCopyTaskBase::phase() {
    switch (state.load()) {
    case STATE_INITIALISING: return PHASE_INITIALISING;
    case STATE_COPYING: return PHASE_COPYING;
    case STATE_INTERMEDIATE: return PHASE_INTERMEDIATE;
    case STATE_VERIFYING: return PHASE_VERIFYING;
    case STATE_FINISHING: return PHASE_FINISHING;
    default: return PHASE_NONE;
    }
}

// Counters are loaded one by one, so a total taken while the task runs is not a picture of one
// instant.
template <class F>
u64 ImageCopyTaskBase::sum(F field) {
    u64 total = 0;
    for (u32 i = 0; i < count; ++i) total += field(targets[i]);
    return total;
}

u64 ImageCopyTaskBase::writeErrors(u32 t) { return t < count ? targets[t].writeErrors.load() : 0; }
u64 ImageCopyTaskBase::writeErrors() {
    return sum([](TargetCounters& c) { return c.writeErrors.load(); });
}
u64 ImageCopyTaskBase::verifyErrors(u32 t) { return t < count ? targets[t].verifyErrors.load() : 0; }
u64 ImageCopyTaskBase::verifyErrors() {
    return sum([](TargetCounters& c) { return c.verifyErrors.load(); });
}
u64 ImageCopyTaskBase::verifyReadErrors(u32 t) { return t < count ? targets[t].verifyReadErrors.load() : 0; }
u64 ImageCopyTaskBase::verifyReadErrors() {
    return sum([](TargetCounters& c) { return c.verifyReadErrors.load(); });
}
u64 ImageCopyTaskBase::sectorsWritten(u32 t) { return t < count ? targets[t].sectorsWritten.load() : 0; }
u64 ImageCopyTaskBase::targetPosition(u32 t) { return t < count ? targets[t].position.load() : 0; }

// Either count alone must reach the limit: with a limit of 5, four write errors and four verify
// read errors do not fail the target.
bool ImageCopyTaskBase::targetFailed(u32 t) {
    if (t >= count) return false;
    return targets[t].writeErrors.load() >= u64(errorLimit) || targets[t].verifyReadErrors.load() >= u64(errorLimit);
}

u32 ImageCopyTaskBase::errorCode() {
    for (u32 i = 0; i < count; ++i) {
        u32 code = targets[i].errorCode.load();
        if (code) return code;
    }
    return 0;
}

u64 ImageCopyTaskBase::totalSectors() {
    logAt(LOG_WARNING)->str("ImageCopyTaskBase::totalSectors not implemented").endl();
    return 0;
}

u64 ImageCopyTaskBase::totalSectorsDone() {
    logAt(LOG_WARNING)->str("ImageCopyTaskBase::totalSectorsDone not implemented").endl();
    return 0;
}
