/*
 * Moves one run of sectors piece by piece, each piece being the longest stretch that shares one
 * shift of the plan and fits on the device. The prepare call sets the inputs and clears failures;
 * work clears only transferred.
 */
#include "TargetTransferJob.h"

void TargetTransferJob::prepare(u64 s, u32 n, u32 offset, const Ref<TaggedOperation>& p, u32 write) {
    start = s;
    count = n;
    bufferOffset = offset;
    plan = p;
    failures = 0;
    writing = write;
}

void TargetTransferJob::work() {
    transferred = 0;
    if (!device) {
        failures += count;
        return;
    }
    u64 total = device->blockCount();
    u64 blockBytes = device->blockSize();
    for (u64 done = 0; done < count;) {
        u64 s = start + done;
        u64 n = count - done;
        u64 delta = 0;
        if (plan) {
            SectorShift shift = plan->mapSector(s);
            delta = shift.delta;
            if (shift.count < n) n = shift.count;
        }
        // the delta may move sectors down: it is added modulo 2^64
        u64 t = s + delta;
        // Sectors past the device's end are dropped without counting as failures.
        if (t >= total) n = 0;
        else if (n > total - t) n = total - t;
        if (n == 0) break;
        u64 offset = bufferOffset + done * blockBytes;
        // a piece whose place in the buffer cannot be named is not transferred
        u32 r = 0;
        if (offset <= 0xFFFFFFFFu)
            r = writing ? device->writeShared(t, u32(n), u32(offset)) : device->readShared(t, u32(n), u32(offset));
        if (r > n) r = u32(n);
        // A partly moved piece is not retried: if 5 of 8 sectors get through, 3 count as failures
        // and the next piece starts 8 further on.
        failures += u32(n - r);
        if (r == 0) break;
        transferred += r;
        done += n;
    }
}
