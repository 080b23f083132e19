/*
 * Tests the thread control and counters of the imaging task base through a task that merely
 * counts, pausing about a millisecond per step, and then the task that carries a setup error.
 * Progress is awaited by polling a condition; fixed sleeps serve where a test has to show that
 * nothing happens.
 */
#include <gtest/gtest.h>
#include "copycore/task/FailedCopyTask.h"
#include "copycore/task/ImageCopyTaskBase.h"
#include "tests/support/TestSupport.h"

namespace {

// Counts steps until aborted or until it has done enough.
class CountingTask : public ImageCopyTaskBase {
public:
    CountingTask(u32 targets, u32 limit, u64 steps) : ImageCopyTaskBase(targets, limit), steps(steps) {}
    std::atomic<u64> done{0};
    std::atomic<bool> leftLoop{false};
    // t must be a valid target, as counters returns null for others.
    void setWriteErrors(u32 t, u64 n) { counters(t)->writeErrors = n; }
    void setVerifyReadErrors(u32 t, u64 n) { counters(t)->verifyReadErrors = n; }

protected:
    void run() override {
        state = STATE_COPYING;
        while (done < steps) {
            if (waitIfPaused()) {
                leftLoop = true;
                return;
            }
            ++done;
            Thd::sleep(1);
        }
        state = STATE_FINISHED;
    }

private:
    u64 steps;
};

bool waitFor(const std::function<bool()>& cond) { return testsupport::waitUntil(cond); }

}  // namespace

TEST(ImageCopyTaskBase, PauseResumeAndAbortWaitsForTheThread) {
    // The step count is out of reach, so the loop can end by abort alone.
    Ref<CountingTask> task(new CountingTask(1, 0, ~0ull));
    task->pause();  // before start: nothing
    task->abort();
    EXPECT_EQ(task->phase(), CopyTask::PHASE_INITIALISING);
    task->start();
    ASSERT_TRUE(waitFor([&] { return task->done > 3; }));
    task->abort();  // running: does nothing
    EXPECT_FALSE(task->leftLoop);
    task->pause();
    Thd::sleep(30);
    u64 at = task->done;
    Thd::sleep(60);
    // One more step is allowed: the thread may have passed its pause check just before pause was
    // called.
    EXPECT_LE(task->done, at + 1);
    task->resume();
    ASSERT_TRUE(waitFor([&] { return task->done > at + 5; }));
    task->pause();
    task->abort();
    EXPECT_TRUE(task->leftLoop);  // abort returned only after the thread left its loop
}

TEST(ImageCopyTaskBase, FinishedTaskShowsPhaseZero) {
    Ref<CountingTask> task(new CountingTask(2, 0, 3));
    task->start();
    ASSERT_TRUE(waitFor([&] { return task->isFinished(); }));
    EXPECT_EQ(task->phase(), CopyTask::PHASE_NONE);
}

TEST(ImageCopyTaskBase, PerTargetQueriesAndErrorLimit) {
    // Not started: the counters are set by hand, and a target fails at 5 errors, not at 4.
    Ref<CountingTask> limited(new CountingTask(2, 5, 0));
    limited->setWriteErrors(0, 4);
    EXPECT_FALSE(limited->targetFailed(0));
    limited->setWriteErrors(0, 5);
    EXPECT_TRUE(limited->targetFailed(0));
    limited->setVerifyReadErrors(1, 7);
    EXPECT_TRUE(limited->targetFailed(1));
    // Index 2 is past the two targets and reads as not failed, with zero errors.
    EXPECT_FALSE(limited->targetFailed(2));
    EXPECT_EQ(limited->writeErrors(2), 0u);
    EXPECT_EQ(limited->writeErrors(), 5u);
    EXPECT_EQ(limited->verifyReadErrors(), 7u);

    Ref<CountingTask> unlimited(new CountingTask(1, 0, 0));
    // One below 0xFFFFFFFF, the value that stands for no limit.
    unlimited->setWriteErrors(0, 0xFFFFFFFEull);
    EXPECT_FALSE(unlimited->targetFailed(0));
    EXPECT_EQ(unlimited->totalSectors(), 0u);
    EXPECT_EQ(unlimited->getOption(0), 0u);
    EXPECT_FALSE(unlimited->hasOption(0));
}

TEST(FailedCopyTask, CarriesItsCodeAndNeverFinishes) {
    Ref<CopyTask> task = FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    task->start();
    // Gives the empty run time to return; the state stays as constructed.
    Thd::sleep(20);
    EXPECT_EQ(task->errorCode(), 0x80001004u);
    EXPECT_EQ(task->phase(), 7u);
    EXPECT_FALSE(task->isFinished());
    EXPECT_FALSE(task->verifyEnabled());
    EXPECT_EQ(task->bufferSize(), 0u);
}
