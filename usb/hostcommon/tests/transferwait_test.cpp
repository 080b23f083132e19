// The wait for a transfer's end, by the rules each controller kind gives it,
// on a device object of the test double's root port.
#include <gtest/gtest.h>
#include <atomic>
#include "usb/hostcommon/TransferWait.h"
#include "usb/tests/testdouble/TestHub.h"
#include "platform/system/Thd.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr u8 EP = 2;

struct WaitRig {
    Ref<usbtest::TestHub> hub = usbtest::TestHub::create();
    Ref<USBDeviceInt> device = USBDeviceClass::create(hub, 0, USB_FULL_SPEED);
    std::atomic<bool> finished{false}, recovery{false};
    std::atomic<u32> looks{0}, idleWakes{0};

    TransferWait rules(bool interrupts, u32 limit) {
        TransferWait w;
        w.limit = limit;
        w.interrupts = interrupts;
        w.recovered = [this] { return recovery.load(); };
        w.done = [this] {
            ++looks;
            return finished.load();
        };
        w.idleWake = [this] { ++idleWakes; };
        return w;
    }
};

struct Row {
    const char* name;
    bool interrupts;
    u32 slice;
    u64 spin;
    bool idleFirst;
    bool busy;     // false: unplugged before the wait began
    bool pending;  // a completion signal waits already
    bool done;
    bool recovery;
    WaitEnd end;
    u32 looks;
    u32 idleWakes;
};

}  // namespace

TEST(TransferWait, EndsByEachControllerKindsRules) {
    const u32 W = ALL_ONES32;
    const Row rows[] = {
        {"poll: done at the first look", false, W, 0, false, true, false, true, false, WaitEnd::COMPLETE, 1, 0},
        {"poll: finished beats an unplug (OHCI, EHCI)", false, W, 0, false, false, false, true, false,
         WaitEnd::COMPLETE, 1, 0},
        {"poll: an unplug ends it before a look (UHCI)", false, W, 0, true, false, false, true, false, WaitEnd::GONE, 0,
         0},
        {"poll: a recovery ends it before a look", false, W, 0, false, true, false, true, true, WaitEnd::RECOVERY, 0,
         0},
        {"poll: never done", false, W, 0, false, true, false, false, false, WaitEnd::TIME_UP, 0, 0},
        // One wait for all the time: its wake decides before any look.
        {"whole: silence is time up, done or not", true, W, 0, false, true, false, true, false, WaitEnd::TIME_UP, 0, 0},
        {"whole: a signal, then done", true, W, 0, false, true, true, true, false, WaitEnd::COMPLETE, 1, 0},
        {"whole: a wake on an idle endpoint", true, W, 0, false, false, true, true, false, WaitEnd::GONE, 0, 1},
        {"whole: a recovery's wake", true, W, 0, false, true, true, false, true, WaitEnd::RECOVERY, 0, 0},
        // A spin before the whole wait: a look after it, an idle endpoint left to the wake.
        {"whole, spin: done during the spin", true, W, 2000, false, true, false, true, false, WaitEnd::COMPLETE, 2, 0},
        {"whole, spin: an unplug is told by the wake", true, W, 2000, false, false, true, false, false, WaitEnd::GONE,
         2, 1},
        // Slices: a look first, and after every slice.
        {"slices: done before the first wait", true, 10, 0, false, true, false, true, false, WaitEnd::COMPLETE, 1, 0},
        {"slices: never done", true, 10, 0, false, true, false, false, false, WaitEnd::TIME_UP, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WaitRig rig;
        ASSERT_TRUE(rig.device);
        rig.finished = row.done;
        rig.recovery = row.recovery;
        TransferWait w = rig.rules(row.interrupts, 40);
        w.slice = row.slice;
        w.spinMicros = row.spin;
        w.idleFirst = row.idleFirst;
        rig.device->setEndpointBusy(EP, row.busy);
        if (row.pending) rig.device->signalEndpoint(EP);
        WaitOutcome o = w.run(rig.device, EP);
        EXPECT_EQ(o.end, row.end);
        if (row.end == WaitEnd::TIME_UP) EXPECT_GE(o.elapsed, 40u);
        else EXPECT_EQ(rig.looks.load(), row.looks);
        EXPECT_EQ(rig.idleWakes.load(), row.idleWakes);
        EXPECT_FALSE(rig.device->isEndpointBusy(EP)) << "left idle";
        EXPECT_FALSE(rig.device->waitEndpoint(EP, 0)) << "no signal left over";
    }
}

TEST(TransferWait, WithoutLimitSlicesLookAgainAndAWakeEndsTheWholeWait) {
    // No signal ever comes: only a look after a slice sees the end.
    WaitRig sliced;
    TransferWait w = sliced.rules(true, ALL_ONES32);
    w.slice = 20;
    sliced.device->setEndpointBusy(EP, true);
    Ref<Thd> later = Thd::create([&] {
        Thd::sleep(100);
        sliced.finished = true;
    });
    EXPECT_EQ(w.run(sliced.device, EP).end, WaitEnd::COMPLETE);
    ASSERT_TRUE(later->join(testsupport::HANG_MS));

    // One wait without limit, ended by the completion's signal.
    WaitRig whole;
    TransferWait v = whole.rules(true, ALL_ONES32);
    whole.device->setEndpointBusy(EP, true);
    Ref<Thd> signal = Thd::create([&] {
        Thd::sleep(100);
        whole.finished = true;
        whole.device->signalEndpoint(EP);
    });
    EXPECT_EQ(v.run(whole.device, EP).end, WaitEnd::COMPLETE);
    ASSERT_TRUE(signal->join(testsupport::HANG_MS));
    EXPECT_EQ(whole.looks.load(), 1u) << "looked only after the wake";
}
