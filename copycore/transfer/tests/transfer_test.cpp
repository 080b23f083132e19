#include <gtest/gtest.h>
#include "copycore/transfer/CompareJob.h"
#include "copycore/transfer/TransferMemory.h"

TEST(TransferMemory, HalvesARefusedSize) {
    PMem::setGrantCap(0xC0000);
    Ref<PMem> m = allocatePMemHalving(0x300000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 0xC0000u);
    PMem::setGrantCap(0);
    EXPECT_FALSE(allocatePMemHalving(0x1000));
    PMem::setGrantCap(ALL_ONES64);
}

TEST(TransferMemory, WindowAddressesFromItsStartAndStopsAtTheBaseEnd) {
    Ref<PMem> base = PMem::create(0x4000);
    ASSERT_TRUE(base);
    Ref<PMem> w = createPMemWindow(base, 0x3000, 0x4000);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size(), 0x1000u);
    EXPECT_EQ(w->data(), base->data() + 0x3000);
    EXPECT_FALSE(createPMemWindow(base, 0x4000, 1));
}

TEST(CompareJob, ReportsEqualityAndSignalsDone) {
    u8 x[512] = {}, y[512] = {};
    Ref<CompareJob> job = CompareJob::create();
    job->a = x;
    job->b = y;
    job->length = sizeof x;
    job->run();
    EXPECT_TRUE(job->done->tryWait());
    EXPECT_EQ(job->equal, 1);
    EXPECT_EQ(job->matched, 512u);
    y[511] = 1;
    job->run();
    EXPECT_EQ(job->equal, 0);
    EXPECT_EQ(job->matched, 0u);
}
