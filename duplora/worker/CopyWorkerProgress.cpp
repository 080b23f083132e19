// Progress figures from the task's counters.
#include "CopyWorkerImpl.h"
#include <algorithm>
#include "duplora/core/Formatters.h"
#include "duplora/core/Resources.h"
#include "platform/system/Sys.h"
#include "duplora/i18n/TextIds.h"

// Resets the clock and counters for a new copy. A finishTick of 0 means that the end has not been
// seen yet, and updateProgress relies on that.
void CopyWorkerImpl::markStart() {
    startTick = Sys::info(Sys::INFO_TICK);
    copyStartSecond = 0;
    copyStarted = false;
    finishTick = 0;
    movedSectors = 0;
}

// Replaces the live estimates by totals over the whole run. Target 0 is counted even if there are
// no target disks.
void CopyWorkerImpl::finalFigures(u64 ticks, u64 perSecond) {
    u32 targets = std::max<u32>(1, u32(targetDisks.size()));
    u64 written = 0;
    for (u32 t = 0; t < targets; ++t) written += sectorsWritten(t);
    // a verify pass reads every written sector back
    u64 moved = verifyEnabled() && verifyPassDone() ? 2 * written : written;
    // The total must not fall below the last live figure.
    moved = std::max(moved, movedSectors);
    // Rounds to the nearest second: at 1000 ticks per second, 2500 ticks give 3 and 2400 give 2.
    elapsed = perSecond ? (ticks + perSecond / 2) / perSecond : 0;
    rate = ticks ? mulDiv64(moved / 2, perSecond, ticks) : 0;
}

void CopyWorkerImpl::updateProgress() {
    u64 now = Sys::info(Sys::INFO_TICK), perSecond = Sys::info(Sys::INFO_TICKS_PER_SECOND);
    // the copy's time ends when the task does, however late it is asked
    bool finished = isFinished();
    if (finished) {
        // Only the first call after the end stores the tick; later calls reuse it, so the elapsed
        // time stands still.
        if (finishTick == 0) finishTick = now;
        now = finishTick;
    }
    u64 secs = perSecond ? (now - startTick) / perSecond : 0;
    u64 done = sectorsCopied();
    u32 ph = phase();
    u64 run = 0;
    // Initialisation is left out of run, which would otherwise lower the rate and stretch the
    // estimate.
    if (ph != CopyTask::PHASE_INITIALISING) {
        if (!copyStarted) {
            copyStartSecond = secs;
            copyStarted = true;
        }
        run = secs - copyStartSecond;
    }
    u64 total = sectorsToCopy();
    // Keeps total - done from wrapping below zero.
    if (done > total) total = done;
    percent = total ? u32(std::min<u64>(100, mulDiv64(done, 100, total))) : 0;
    if (run >= 1) {
        u64 moved = 0;
        bool several = hasSeveralTargets();
        if (ph == CopyTask::PHASE_COPYING) {
            moved = done;
            if (several) {
                moved = 0;
                // A target takes no more than its own size: with 1000 done and disks of 600 and
                // 2000 blocks, 1600 were moved.
                for (const Ref<Disk>& d : targetDisks) moved += std::min<u64>(done, d ? d->blockCount() : 0);
            }
            rate = u32((moved / 2) / run);
            movedSectors = moved;
        } else if (ph == CopyTask::PHASE_VERIFYING) {
            // Verifying comes after a full copy, so the copied total counts as well.
            moved = total + done;
            if (several) {
                moved = 0;
                for (const Ref<Disk>& d : targetDisks) {
                    u64 n = d ? d->blockCount() : 0;
                    moved += std::min(total, n) + std::min(done, n);
                }
            }
            rate = u32((moved / 2) / run);
            movedSectors = moved;
        }
    }
    elapsed = secs;
    if (finished) finalFigures(now - startTick, perSecond);
    // Early rates vary too much, so remaining keeps its old value for the first ten seconds.
    if (done != 0 && run >= 10) {
        if (verifyEnabled()) {
            // The verify pass is still to come: after 20 s with 250 of 1000 done, 20 * (750 +
            // 1000) / 250 = 140 s remain.
            if (ph == CopyTask::PHASE_COPYING) remaining = mulDiv64(run, (total - done) + total, done);
            else if (ph == CopyTask::PHASE_VERIFYING) remaining = mulDiv64(run, total - done, total + done);
        } else if (ph != CopyTask::PHASE_FINISHING) {
            remaining = mulDiv64(run, total - done, done);
        }
    }
    switch (ph) {
    case 2: status = uiText(Txt::Copying); break;
    case 4: status = uiText(Txt::IntermediatePass); break;
    case 5: status = uiText(Txt::Verifying); break;
    case 7: status = uiText(Txt::Initialising); break;
    case 8: status = uiText(Txt::Finishing); break;
    case 3:
    case 6: status = String::create(""); break;
    default: status = nullptr; break;
    }
}
