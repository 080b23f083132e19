/*
 * Runs one copy from a source medium to several targets on a thread of its own. start() launches
 * body(), which goes through planning, copying, verifying and finishing. The atomic state carries
 * control: copying and verifying are entered only if the step before left the matching value in
 * it, while finishing depends on postNeeded. Callers on other threads steer through running,
 * cancelRequested and the semaphore wakeSem, and checkRunning() is where a pause or a cancel is
 * obeyed.
 */
#include "MultiLeanCopyTaskImpl.h"
#include "copycore/log/Logger.h"
#include "copycore/source/SourceDevices.h"

// A threshold of 0 becomes 0xFFFFFFFF, since targetIsFailed() compares with >= and a limit of 0
// would fail a target that has no errors.
MultiLeanCopyTaskImpl::MultiLeanCopyTaskImpl(const Ref<Medium>& sourceMedium, const Ref<TList<Ref<Medium>>>& targetList,
                                             const LeanCopySettings& s, const Ref<PMem>& preset)
    : source(sourceMedium),
      targets(targetList),
      control(Mon::create()),
      targetCount(targetList ? targetList->size() : 0),
      counters(new TargetCounters[targetCount ? targetCount : 1]),
      wakeSem(Sem::create(0)),
      gentleRead(s.gentleRead),
      overlapped(s.overlapped),
      verify(s.verify),
      requestedBufferBytes(s.bufferBytes),
      errorLimit(s.errorThreshold == 0 ? 0xFFFFFFFFull : s.errorThreshold),
      presetMemory(preset),
      defragment(s.defragment),
      usedAreasOnly(s.usedAreasOnly),
      copyGaps(s.copyGaps),
      alignBytes(s.alignBytes),
      areas(s.areas) {
    broken.reset(new std::atomic<bool>[targetCount ? targetCount : 1]);
    for (u32 t = 0; t < (targetCount ? targetCount : 1); ++t) broken[t] = false;
    if (areas) fitTargetSizes(areas);
    sourceDevice = openMediumDevice(source, false);
    opened = sourceDevice != nullptr && targetCount > 0;
    for (u32 t = 0; t < targetCount; ++t) {
        Ref<BlockDev> d = openMediumDevice(targets->get(t), true);
        if (!d) opened = false;
        // A null device is kept too, so that index t means the same target in targetDevices,
        // counters and broken.
        targetDevices.push_back(d);
    }
    if (sourceDevice) {
        toCopy = sourceDevice->blockCount();
        sourceBlockSize = sourceDevice->blockSize();
    }
}

MultiLeanCopyTaskImpl::~MultiLeanCopyTaskImpl() = default;

void MultiLeanCopyTaskImpl::AsyncSet::stopAll() {
    if (source) source->stop();
    for (auto& a : targets)
        if (a) a->stop();
}

void MultiLeanCopyTaskImpl::start() {
    MonLock g(control);
    // A task runs once: its thread releases the devices when it ends.
    if (running.load() || started || !opened) return;
    started = true;
    state = STATE_PLANNING;
    // Set before the thread exists, because body() looks at the state first and checkRunning()
    // would wait while running is false.
    running = true;
    // The reference held by the lambda keeps the task alive while body() runs, even if the caller
    // drops its own.
    Ref<MultiLeanCopyTaskImpl> self(this);
    thread = Thd::create([self] { self->body(); }, 12, 0x10000);
    if (!thread) {
        running = false;
        logAt(LOG_ERROR)->str("MultiLeanCopyTaskImpl::start: no thread").endl();
        error = ERROR_TARGET_UNUSABLE;
        state = STATE_FINISHED;
        // body() will not run to set this, and isFinished() needs it besides STATE_FINISHED.
        bodyEnded = true;
    }
}

void MultiLeanCopyTaskImpl::pause() { running = false; }

void MultiLeanCopyTaskImpl::resume() {
    MonLock g(control);
    if (!running.load() && thread) {
        running = true;
        wakeSem->post();
    }
}

// Does nothing while running is true: pause() must come first, as in onSettingsError().
void MultiLeanCopyTaskImpl::abort() {
    MonLock g(control);
    if (running.load() || !thread) return;
    // Set before the post, so that the woken checkRunning() sees the cancel and returns false.
    cancelRequested = true;
    thread->cancel();
    wakeSem->post();
    // The caller does not wait; isFinished turns true once the thread has ended.
    thread = nullptr;
    state = STATE_FINISHED;
}

// Blocks while paused; returns true to go on and false once cancelled. The wait is timed, so the
// flags are looked at again even without a post.
bool MultiLeanCopyTaskImpl::checkRunning() {
    for (;;) {
        if (cancelled()) return false;
        if (running.load()) return true;
        wakeSem->wait(250);
    }
}

u32 MultiLeanCopyTaskImpl::phase() {
    switch (state.load()) {
    case STATE_PLANNING: return PHASE_INITIALISING;
    case STATE_COPYING: return PHASE_COPYING;
    case STATE_RETRY: return PHASE_INTERMEDIATE;
    case STATE_VERIFYING: return PHASE_VERIFYING;
    case STATE_FINISHING: return PHASE_FINISHING;
    default: return PHASE_NONE;
    }
}

u64 MultiLeanCopyTaskImpl::writeErrors(u32 t) { return t < targetCount ? counters[t].writeErrors.load() : 0; }
// Read failures are counted in: 3 in verifyErrors and 2 in verifyReadErrors give 5, so adding
// verifyReadErrors() to this result would count them twice.
u64 MultiLeanCopyTaskImpl::verifyErrors(u32 t) {
    return t < targetCount ? counters[t].verifyErrors.load() + counters[t].verifyReadErrors.load() : 0;
}
u64 MultiLeanCopyTaskImpl::verifyReadErrors(u32 t) { return t < targetCount ? counters[t].verifyReadErrors.load() : 0; }
u64 MultiLeanCopyTaskImpl::targetPosition(u32 t) { return t < targetCount ? counters[t].position.load() : 0; }

u64 MultiLeanCopyTaskImpl::writeErrors() {
    u64 s = 0;
    for (u32 t = 0; t < targetCount; ++t) s += writeErrors(t);
    return s;
}
u64 MultiLeanCopyTaskImpl::verifyErrors() {
    u64 s = 0;
    for (u32 t = 0; t < targetCount; ++t) s += verifyErrors(t);
    return s;
}
u64 MultiLeanCopyTaskImpl::verifyReadErrors() {
    u64 s = 0;
    for (u32 t = 0; t < targetCount; ++t) s += verifyReadErrors(t);
    return s;
}

u64 MultiLeanCopyTaskImpl::sectorsWritten(u32 t) {
    u64 v = t < targetCount ? counters[t].sectorsWritten.load() : 0;
    logAt(LOG_INFO)->str("sectorsWritten: ").hex().num(v).endl();
    return v;
}

// The limit applies to each counter alone: with a limit of 10, 9 write errors and 9 verify read
// errors leave the target in use. The verifyErrors counter plays no part. The index must be below
// targetCount, which targetFailed() checks.
bool MultiLeanCopyTaskImpl::targetIsFailed(u32 t) const {
    return broken[t].load() || counters[t].writeErrors.load() >= errorLimit ||
           counters[t].verifyReadErrors.load() >= errorLimit;
}

bool MultiLeanCopyTaskImpl::targetFailed(u32 t) { return t < targetCount && targetIsFailed(t); }

u32 MultiLeanCopyTaskImpl::blocksPerTransfer() { return sourceBlockSize ? bufferBytes.load() / sourceBlockSize : 0; }

u64 MultiLeanCopyTaskImpl::totalSectors() {
    logAt(LOG_WARNING)->str("MultiLeanCopyTaskImpl::totalSectors not implemented").endl();
    return 0;
}

u64 MultiLeanCopyTaskImpl::totalSectorsDone() {
    logAt(LOG_WARNING)->str("MultiLeanCopyTaskImpl::totalSectorsDone not implemented").endl();
    return 0;
}

// A positive code holds the calling thread in checkRunning() until resume() lets it answer true or
// abort() false. A negative one pauses first because abort() ignores a running task.
bool MultiLeanCopyTaskImpl::onSettingsError(s32 code) {
    error = u32(code);
    if (code < 0) {
        logAt(LOG_ERROR)->str("Settings fatal error ").hex().num(u32(code)).endl();
        pause();
        abort();
        return false;
    }
    if (code == 0) return true;
    logAt(LOG_WARNING)->str("Settings recoverable error ").hex().num(u32(code)).endl();
    pause();
    return checkRunning();
}

// Tries smaller and smaller sizes: 12288 with minimum and step 4096 tries 12288, 8192 and 4096,
// then gives null. Preset memory is returned as it is, even below the minimum.
Ref<PMem> MultiLeanCopyTaskImpl::acquireTransferMemory(u32 size, u32 minimum, u32 step) {
    Ref<PMem> memory = presetMemory;
    while (!memory && size >= minimum && size > 0) {
        memory = PMem::create(size);
        // Without this the unsigned subtraction would wrap to a huge size.
        if (size < step) break;
        size -= step;
    }
    logAt(LOG_INFO)->str("DMA memory size: ").hex().num(memory ? memory->size() : 0).endl();
    return memory;
}

void MultiLeanCopyTaskImpl::failTask(u32 code) {
    error = code;
    state = STATE_FINISHED;
}

void MultiLeanCopyTaskImpl::attachAll(const Ref<PMem>& memory) {
    sourceDevice->attachSharedBuffer(memory);
    for (auto& d : targetDevices) d->attachSharedBuffer(memory);
}

void MultiLeanCopyTaskImpl::detachAll() {
    if (sourceDevice) sourceDevice->attachSharedBuffer(nullptr);
    for (auto& d : targetDevices)
        if (d) d->attachSharedBuffer(nullptr);
}

bool MultiLeanCopyTaskImpl::openAsync(AsyncSet& set) {
    set.source = AsyncBlockDev::create(sourceDevice, false);
    bool ok = set.source != nullptr;
    for (auto& d : targetDevices) {
        // A failed entry stays in the list as null to keep target indexes aligned; stopAll() skips
        // it.
        set.targets.push_back(AsyncBlockDev::create(d, true));
        if (!set.targets.back()) ok = false;
    }
    if (!ok) {
        logAt(LOG_ERROR)->str("No worker thread for a device").endl();
        set.stopAll();
    }
    return ok;
}

void MultiLeanCopyTaskImpl::body() {
    if (state == STATE_PLANNING && !cancelled()) {
        logAt(LOG_INFO)->str("Initializing...").endl();
        planTargets();
        if (state == STATE_COPYING)
            for (u32 t = 0; t < targetCount; ++t)
                if (!broken[t].load()) targetAccepted(t);
    }
    if (state == STATE_COPYING && !cancelled()) {
        logAt(LOG_INFO)->str("Copying...").endl();
        copyPass();
    } else {
        // Refused or stopped before its first write: the planning's progress
        // is no sector copied.
        copied = 0;
    }
    if (state == STATE_VERIFYING && !cancelled()) {
        logAt(LOG_INFO)->str("Verifying...").endl();
        verifyPass();
    }
    logAt(LOG_INFO)->str("Read errors: ").hex().num(readErrors()).endl();
    logAt(LOG_INFO)->str("Write errors: ").hex().num(writeErrors()).endl();
    logAt(LOG_INFO)->str("Verify errors: ").hex().num(verifyErrors()).endl();
    logAt(LOG_INFO)->str("Verify read errors: ").hex().num(verifyReadErrors()).endl();
    if (postNeeded) {
        state = STATE_FINISHING;
        postProcess();
    }
    running = false;
    // Detaching needs the device list, so it comes before the clear. bodyEnded is set last: a
    // caller who sees isFinished() turn true finds the task's target devices already released.
    detachAll();
    state = STATE_FINISHED;
    targetDevices.clear();
    targets = nullptr;
    bodyEnded = true;
}
