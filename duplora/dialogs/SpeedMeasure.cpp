#include "SpeedMeasure.h"
#include <atomic>
#include "platform/system/PMem.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"

namespace {
constexpr u32 TRANSFER = 0x20000, ALIGNMENT = 0x10000;
std::atomic<u32> durationMs{10000};

u32 blocksPerTransfer(const Ref<Disk>& drive) {
    u32 size = drive->blockSize();
    return size == 0 || size > TRANSFER ? 0 : TRANSFER / size;
}

// Reads are never made past the end: a last piece shorter than a transfer,
// or one ending exactly at the end, sends the reader back to block 0. A
// drive of 2^32 blocks or more wraps with the 32-bit position itself.
u32 nextPosition(u32 position, u32 n, u64 count) {
    position += n;
    if (count < (u64(1) << 32) && u64(position) + n >= count) position = 0;
    return position;
}

// Bytes per ms read over elapsed ms, as KB/s, in 64-bit arithmetic.
u32 rateKB(u64 bytes, u64 elapsed) {
    if (elapsed == 0) elapsed = 1;
    return u32(bytes * 1000 / elapsed / 1024);
}

// One drive of a test of several: go, one read, done, in lock step with
// the measuring thread.
class SpeedReader : public Exec {
public:
    SpeedReader(const Ref<Disk>& d, const Ref<PMem>& b, std::atomic<bool>* shortFlag)
        : buffer(b), drive(d), shortRead(shortFlag), goSem(Sem::create(0)), doneSem(Sem::create(0)) {
        drive->attachSharedBuffer(buffer);
    }
    void go() { goSem->post(); }
    void waitDone() { doneSem->wait(); }
    void stop() {
        stopRequested.store(true);
        goSem->post();
    }
    u64 bytesRead() const { return blocksRead.load() * drive->blockSize(); }
    bool run() override {
        u32 n = blocksPerTransfer(drive), position = 0;
        u64 count = drive->blockCount();
        for (;;) {
            goSem->wait();
            if (stopRequested.load()) break;
            u32 got = n ? drive->readShared(position, n, 0) : 0;
            position = nextPosition(position, n, count);
            blocksRead.fetch_add(got);
            if (got != n) shortRead->store(true);
            doneSem->post();
            if (stopRequested.load()) break;
        }
        drive->attachSharedBuffer(nullptr);
        return true;
    }

private:
    Ref<PMem> buffer;
    Ref<Disk> drive;
    std::atomic<u64> blocksRead{0};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool>* shortRead;
    Ref<Sem> goSem, doneSem;
};
}  // namespace

void setSpeedTestDuration(u32 ms) { durationMs.store(ms); }

bool speedTestReadable(const Ref<Disk>& drive) { return drive && blocksPerTransfer(drive) != 0; }

u32 measureDriveSpeed(const Ref<Disk>& drive, bool* shortRead) {
    *shortRead = false;
    if (!speedTestReadable(drive)) return 0;
    Ref<PMem> buffer = PMem::create(TRANSFER, true, ALIGNMENT);
    if (!buffer || !drive->attachSharedBuffer(buffer)) return 0;
    u32 n = blocksPerTransfer(drive), position = 0, limit = durationMs.load();
    u64 count = drive->blockCount(), total = 0, start = Sys::info(Sys::INFO_TICK), elapsed = 0;
    do {
        u32 got = drive->readShared(position, n, 0);
        position = nextPosition(position, n, count);
        total += got;
        if (got != n) *shortRead = true;
        elapsed = Sys::info(Sys::INFO_TICK) - start;
    } while (elapsed < limit);
    drive->attachSharedBuffer(nullptr);
    return rateKB(total * drive->blockSize(), elapsed);
}

u32 measureDrivesSpeed(std::vector<Ref<Disk>> drives, bool* shortRead) {
    *shortRead = false;
    if (drives.empty()) return 0;
    for (const Ref<Disk>& d : drives)
        if (!speedTestReadable(d)) return 0;
    Ref<PMem> buffer = PMem::create(TRANSFER, true, ALIGNMENT);
    if (!buffer) return 0;
    std::atomic<bool> anyShort{false};
    std::vector<Ref<SpeedReader>> readers;
    std::vector<Ref<Thd>> threads;
    for (const Ref<Disk>& d : drives) {
        readers.push_back(Ref<SpeedReader>(new SpeedReader(d, buffer, &anyShort)));
        threads.push_back(Thd::create(Ref<Exec>(readers.back()), 0));
    }
    for (size_t i = 0; i < threads.size(); ++i) {
        if (threads[i] && threads[i]->start()) continue;
        // Without its thread a reader never answers: stop those that run.
        for (size_t k = 0; k < i; ++k) readers[k]->stop();
        for (size_t k = 0; k < i; ++k) threads[k]->join();
        for (const Ref<Disk>& d : drives) d->attachSharedBuffer(nullptr);
        return 0;
    }
    u32 limit = durationMs.load();
    u64 start = Sys::info(Sys::INFO_TICK), elapsed = 0;
    do {
        for (const Ref<SpeedReader>& r : readers) r->go();
        for (const Ref<SpeedReader>& r : readers) r->waitDone();
        // Taken once the last reads of the cycle ended, so they are timed too.
        elapsed = Sys::info(Sys::INFO_TICK) - start;
    } while (elapsed < limit);
    for (const Ref<SpeedReader>& r : readers) r->stop();
    for (const Ref<Thd>& t : threads) t->join();
    // Bytes, not blocks: drives of other block sizes count what they read.
    u64 bytes = 0;
    for (const Ref<SpeedReader>& r : readers) bytes += r->bytesRead();
    *shortRead = anyShort.load();
    return rateKB(bytes, elapsed);
}
