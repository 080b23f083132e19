/*
 * Runs the image size estimates of a device on a worker thread and publishes them through atomics
 * that can be polled. The start function creates the task and its thread; run stores the
 * estimates, then sets done, then tells the listener.
 */
#include "DriveInfoTask.h"
#include <atomic>
#include "copycore/imaging/ImagingCopyTask.h"
#include "platform/system/Exec.h"
#include "platform/system/Thd.h"
#include "windowsys/windowsvc/App.h"

namespace {
constexpr u32 PRIORITY = 8;
constexpr u32 STACK_SIZE = 0x10000;

class DriveInfoTaskImpl : public DriveInfoTask, public Exec {
public:
    DriveInfoTaskImpl(const Ref<BlockDev>& d, const Ref<DriveInfoListener>& l) : listener(l), device(d) {}
    u64 estimateA() override { return a.load(); }
    u64 estimateB() override { return b.load(); }
    u64 estimateC() override { return c.load(); }
    bool isDone() override { return done.load(); }
    u32 blockSize() override { return device ? device->blockSize() : 0; }

    bool run() override {
        Ref<Medium> whole(new Medium(device, ALL_ONES64, nullptr));
        a.store(ImagingCopyTask::estimateImageSize(whole, true, false));
        // The third estimate asks the same as the second: one scan serves both.
        u64 full = ImagingCopyTask::estimateImageSize(whole, false, true);
        b.store(full);
        c.store(full);
        // Set after the estimates, so whoever sees isDone true also reads their final values.
        done.store(true);
        if (listener) {
            Ref<App> app = App::getApp();
            // The listener is called from the worker thread, so the application lock is held
            // around the call.
            app->lock();
            listener->driveInfoReady();
            app->unlock();
        }
        return true;
    }

private:
    std::atomic<u64> a{0}, b{0}, c{0};
    std::atomic<bool> done{false};
    Ref<DriveInfoListener> listener;
    Ref<BlockDev> device;
};
}  // namespace

u64 blocksToSectors(u64 blocks, u32 blockSize) {
    // 4096-byte blocks count 8 sectors each, so 10 blocks give 80; a size below 512 divides to 0
    // and leaves the count unchanged.
    u32 perBlock = blockSize / 512;
    return perBlock ? blocks * perBlock : blocks;
}

Ref<DriveInfoTask> DriveInfoTask::start(const Ref<BlockDev>& device, const Ref<DriveInfoListener>& listener) {
    Ref<DriveInfoTaskImpl> task(new DriveInfoTaskImpl(device, listener));
    Ref<Thd> thread = Thd::create(Ref<Exec>(task), PRIORITY, STACK_SIZE);
    // In this case the listener is called before start returns, so it must not rely on having the
    // task yet.
    if (!thread || !thread->start()) {
        // No thread to be had: the estimate runs here, so that the caller is still told.
        task->run();
    }
    return Ref<DriveInfoTask>(task);
}
