// Progress figures from the task's counters, and the forwarders without a task.
#include <gtest/gtest.h>
#include <atomic>
#include "duplora/core/Resources.h"
#include "duplora/worker/CopyWorker.h"
#include "platform/system/Sys.h"
#include "tests/support/FakeCopyTask.h"

namespace {
std::atomic<u64> nowMs{0};

struct Clock {
    Clock() {
        Sys::setTickSource([] { return nowMs.load(); });
    }
    ~Clock() { Sys::setTickSource(nullptr); }
};

struct CopyRun {
    Ref<CopyWorker> worker = CopyWorker::create();
    Ref<testsupport::FakeCopyTask> task{new testsupport::FakeCopyTask()};
    CopyRun(u64 total, bool verify) {
        loadResources();
        task->total = total;
        task->verify = verify;
        worker->setTask(task);
        nowMs = 1000000;
        worker->markStart();
    }
    // Seconds after the start, in a phase, with sectors done.
    void at(u64 seconds, u32 phase, u64 done) {
        nowMs = 1000000 + seconds * 1000;
        task->ph = phase;
        task->done = done;
        worker->updateProgress();
    }
};
}

TEST(Progress, FiguresOverTheCopyAndVerifyPasses) {
    Clock clock;
    {
        CopyRun r(1000000, false);
        r.at(3, 7, 1000);  // initialising: a percentage, no rate, no estimate
        EXPECT_EQ(r.worker->percentDone(), 0u);
        EXPECT_EQ(r.worker->rateKBs(), 0u);
        EXPECT_EQ(r.worker->remainingSeconds(), ALL_ONES64);
        EXPECT_EQ(r.worker->statusText()->str(), uiText(80)->str());
        r.at(5, 2, 0);  // the copy clock starts here
        r.at(14, 2, 200000);
        EXPECT_EQ(r.worker->remainingSeconds(), ALL_ONES64);  // not before 10 seconds of copying
        r.at(25, 2, 250000);
        EXPECT_EQ(r.worker->percentDone(), 25u);
        EXPECT_EQ(r.worker->rateKBs(), 6250u);
        EXPECT_EQ(r.worker->remainingSeconds(), 60u);
        EXPECT_EQ(r.worker->elapsedSeconds(), 25u);
        EXPECT_EQ(r.worker->statusText()->str(), uiText(76)->str());
        r.at(26, 8, 250000);  // finishing keeps the estimate
        EXPECT_EQ(r.worker->remainingSeconds(), 60u);
        EXPECT_EQ(r.worker->statusText()->str(), uiText(591)->str());
    }
    {
        CopyRun r(1000000, true);
        r.at(1, 2, 0);
        r.at(21, 2, 250000);
        EXPECT_EQ(r.worker->remainingSeconds(), 140u);  // 20 x (750,000 + 1,000,000) / 250,000
        r.at(101, 5, 500000);
        EXPECT_EQ(r.worker->rateKBs(), 7500u);
        EXPECT_EQ(r.worker->remainingSeconds(), 33u);
        EXPECT_EQ(r.worker->statusText()->str(), uiText(78)->str());
    }
    {
        // a copy that leaves its set-up within the first second counts from there
        CopyRun r(1000000, false);
        r.at(0, 2, 0);
        r.at(2, 2, 200000);
        EXPECT_EQ(r.worker->rateKBs(), 50000u);
    }
    {
        CopyRun r(1000, false);
        r.at(1, 2, 0);
        r.at(3, 2, 1500);  // more done than to copy
        EXPECT_EQ(r.worker->percentDone(), 100u);
        r.at(4, 3, 1500);
        EXPECT_EQ(r.worker->statusText()->str(), "");
    }
}

// The summary's figures: the time from the start to the end of the task,
// rounded to the second, and every byte moved over that same time, also when
// the last poll saw less than the whole copy, and however late they are asked.
TEST(Progress, SummaryIsTheWholeCopyOverItsWholeTime) {
    Clock clock;
    struct Case {
        bool verify;
        u64 endMs;
        u64 seconds, rate;
    } cases[] = {
        {false, 30400, 30, 16447},  // 500,000 KB over 30.4 s
        {false, 500, 1, 1000000},   // shorter than a poll: still a rate
        {true, 40000, 40, 25000},   // copied and read back
    };
    for (const Case& c : cases) {
        CopyRun r(1000000, c.verify);
        r.at(5, 2, 0);
        if (c.endMs > 25000) r.at(25, 2, 250000);
        r.task->finished = true;
        r.task->done = 1000000;
        nowMs = 1000000 + c.endMs;
        r.worker->updateProgress();
        EXPECT_EQ(r.worker->elapsedSeconds(), c.seconds);
        EXPECT_EQ(r.worker->rateKBs(), c.rate);
        r.at(c.endMs / 1000 + 9, 3, 1000000);  // asked again later: the task's end counts
        EXPECT_EQ(r.worker->elapsedSeconds(), c.seconds);
        EXPECT_EQ(r.worker->rateKBs(), c.rate);
    }
}

TEST(Progress, WithoutATaskEveryForwarderIsQuiet) {
    Ref<CopyWorker> w = CopyWorker::create();
    EXPECT_EQ(w->sectorsCopied(), 0u);
    EXPECT_EQ(w->phase(), 0u);
    EXPECT_EQ(w->taskErrorCode(), 0u);
    EXPECT_FALSE(w->isFinished());
    EXPECT_FALSE(w->copyPassDone());
    EXPECT_EQ(w->totalWriteErrors(), 0u);
    w->pauseTask();
    w->abortTask();
    w->resumeTask();
    EXPECT_FALSE(w->hasTask());
    EXPECT_EQ(w->remainingSeconds(), ALL_ONES64);
    EXPECT_EQ(w->statusText()->str(), "");
}
