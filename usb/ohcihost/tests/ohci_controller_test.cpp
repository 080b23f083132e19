// The OHCI transfer wait and the controller's own steps, against a register
// double and a stand-in that retires TDs in memory as a controller would.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include "usb/hostcommon/DmaWord.h"
#include "usb/ohcihost/OHCIController.h"
#include "usb/ohcihost/OHCIDescriptors.h"
#include "usb/tests/testdouble/EndpointDouble.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"

using namespace usbtest;
using namespace ohci;

namespace {

// A controller whose reset ends at once and that retires queued TDs as told.
struct Rig {
    Ref<RegisterDouble> regs = RegisterDouble::create();
    Ref<OHCIController> hw;
    std::atomic<u32> generation{0};
    std::atomic<u32> clearedHalts{0};

    Rig() {
        regs->set(HC_FM_INTERVAL, 11999);
        regs->set(HC_RH_DESCRIPTOR_A, 0x02000002);
        regs->onWrite = [this](u32 offset, u32, u64 value) {
            // HcCommandStatus: HCR ends at once, the other bits are requests.
            return offset == HC_COMMAND_STATUS && (value & COMMAND_HCR);
        };
        hw = OHCIController::create(regs);
        EXPECT_TRUE(hw->allocateSchedules());
        EXPECT_TRUE(hw->start(testHooks(generation, clearedHalts)));
    }
    Ref<OHCITransfers> data() { return hw->transfers(); }
};

// Retires the TDs of the device's chain once its ED is queued: every TD
// whole, except the one at shortAt, which ends bytesIn bytes in with cc.
Ref<Thd> retire(const Ref<DeviceDouble>& d, u32 count, u32 shortAt = ALL_ONES32, u32 bytesIn = 0, u32 cc = CC_NO_ERROR,
                u8* ed = nullptr) {
    return Thd::create([=] {
        while (!d->busy.load()) Thd::sleep(1);
        u8* m = d->memory->data();
        for (u32 i = 0; i < count; ++i) {
            u8* t = m + 16 * i;
            u32 flags = dma::load(t, TD_FLAGS) & 0x0FFFFFFF;
            if (i == shortAt) {
                dma::store(t, TD_CBP, dma::load(t, TD_CBP) + bytesIn);
                dma::store(t, TD_FLAGS, flags | cc << 28);
                if (ed) dma::store(ed, ED_HEADP, dma::load(ed, ED_HEADP) | HEADP_HALTED);
                return;
            }
            dma::store(t, TD_CBP, 0);
            dma::store(t, TD_FLAGS, flags);
        }
        // Past the last TD the controller writes the ED's head back to its tail.
        if (ed) dma::store(ed, ED_HEADP, dma::load(ed, ED_TAILP) | (dma::load(ed, ED_HEADP) & 0xF));
    });
}

}  // namespace

TEST(OhciController, StartWritesTheScheduleAndTiming) {
    Rig rig;
    Ref<PMem> hcca = rig.hw->hccaMemory();
    EXPECT_EQ(rig.regs->cell(HC_HCCA), hcca->physical());
    EXPECT_EQ(rig.regs->cell(HC_FM_INTERVAL), 0xA7782EDFu);
    EXPECT_EQ(rig.regs->cell(HC_PERIODIC_START), 10799u);
    EXPECT_EQ(rig.regs->cell(HC_CONTROL) & 0x3FF, CONTROL_RUNNING);
    u32 tree = rig.data()->periodicTree()->physical();
    EXPECT_EQ(dma::load(hcca->data(), 0), tree);
    EXPECT_EQ(dma::load(hcca->data(), 1), tree + 16 * 16);
    EXPECT_EQ(rig.regs->cell(HC_CONTROL_HEAD_ED), rig.data()->controlList()->physical());
    EXPECT_EQ(rig.hw->portCount(), 2);
    EXPECT_EQ(rig.hw->powerOnDelay(), 4u);
}

TEST(OhciController, AControllerThatReadsAllOnes) {
    Ref<RegisterDouble> regs = RegisterDouble::create();
    Ref<OHCIController> hw = OHCIController::create(regs);
    ASSERT_TRUE(hw->allocateSchedules());
    // A clock that runs 10 ms per look, so that the limits pass quickly.
    std::atomic<u64> clock{0};
    Sys::setTickSource([&clock] { return clock += 10; });
    regs->allOnesReads = true;
    hw->handOff();
    EXPECT_FALSE(hw->reset()) << "HCR never clears";
    EXPECT_GT(clock.load(), 5000u);
    regs->allOnesReads = false;
    regs->set(HC_COMMAND_STATUS, 0);
    regs->set(HC_RH_DESCRIPTOR_A, 0xFF);
    regs->onWrite = [](u32 offset, u32, u64 value) { return offset == HC_COMMAND_STATUS && (value & COMMAND_HCR); };
    OHCITransfers::Host h;
    h.enterTransfer = h.generation = [] { return 0u; };
    h.interrupts = [] { return false; };
    ASSERT_TRUE(hw->start(h));
    EXPECT_EQ(hw->portCount(), 15) << "at most 15 root ports";
    regs->allOnesReads = true;
    u32 speed = 0;
    u64 t0 = clock.load();
    EXPECT_FALSE(hw->resetPort(3, &speed)) << "the port reset never ends";
    EXPECT_GE(clock.load() - t0, 500u);
    EXPECT_LT(clock.load() - t0, 600u);
    Sys::setTickSource(nullptr);
}

TEST(OhciController, BiosHandOffAsksOnlyWhenTheBiosOwnsIt) {
    Ref<RegisterDouble> regs = RegisterDouble::create();
    Ref<OHCIController> hw = OHCIController::create(regs);
    hw->handOff();
    EXPECT_TRUE(regs->writesTo(HC_COMMAND_STATUS).empty()) << "IR clear: no ownership request";
    EXPECT_EQ(regs->writesTo(HC_INTERRUPT_DISABLE), std::vector<u64>{INT_MIE});
    EXPECT_EQ(regs->writesTo(HC_INTERRUPT_STATUS), std::vector<u64>{INT_ALL_STATUS});
    regs->set(HC_CONTROL, CONTROL_IR);
    int asked = 0;
    regs->onWrite = [&](u32 offset, u32, u64 value) {
        if (offset == HC_COMMAND_STATUS && (value & COMMAND_OCR) && ++asked == 3) regs->set(HC_CONTROL, 0);
        return offset == HC_COMMAND_STATUS;
    };
    hw->handOff();
    EXPECT_EQ(asked, 3) << "asked until the BIOS let go";
}

TEST(OhciTransfer, ResultsOfAWait) {
    Rig rig;
    Ref<DeviceDouble> d = DeviceDouble::create(0x1000);
    Ref<ChannelDouble> bulk = ChannelDouble::create(d, USB_BULK, 2, USB_IN, 64, 0);
    int slot = rig.data()->allocEndpointSlot(bulk);
    ASSERT_EQ(slot, 1);
    bulk->slot = u32(slot);
    u8* ed = rig.data()->bulkList()->descriptorAt(1);

    // A whole transfer: the requested length, the ED skipped again.
    Ref<Thd> t = retire(d, 1, ALL_ONES32, 0, CC_NO_ERROR, ed);
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), 512);
    t->join();
    EXPECT_TRUE(dma::load(ed, ED_CONTROL) & ED_SKIP);
    EXPECT_EQ(dma::load(ed, ED_TAILP), d->memory->physical() + 16);

    // A short read (13 of 512 bytes): the bytes that came, and the halt cleared.
    t = retire(d, 1, 0, 13, CC_DATA_UNDERRUN, ed);
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), 13);
    t->join();
    EXPECT_EQ(rig.clearedHalts.load(), 1u);

    // A stall on endpoint 2.
    t = retire(d, 1, 0, 0, CC_STALL, ed);
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), USB_STALL);
    t->join();

    // The device unplugged while it waits: gone, not the stale bytes as success.
    t = Thd::create([d] {
        while (!d->busy.load()) Thd::sleep(1);
        Thd::sleep(20);
        d->deactivate(true);
    });
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), USB_GONE);
    t->join();
    EXPECT_EQ(rig.clearedHalts.load(), 2u) << "no halt clearing for a gone device";

    // A recovery during the wait.
    t = Thd::create([&rig, d] {
        while (!d->busy.load()) Thd::sleep(1);
        ++rig.generation;
    });
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), USB_STALL);
    t->join();

    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 0), USB_BAD_BUFFER);
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0, 512), USB_BAD_BUFFER);
    bulk->packet = 0;
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), USB_BAD_BUFFER) << "packet size 0";
    EXPECT_FALSE(d->busy.load()) << "a refused chain was never queued";
}

TEST(OhciTransfer, ListsAreSwitchedOffWhileTheirLinksChange) {
    Rig rig;
    Ref<DeviceDouble> d = DeviceDouble::create(0x1000);
    Ref<ChannelDouble> c = ChannelDouble::create(d, USB_CONTROL, 0, USB_OUT, 8, 0);
    size_t before = rig.regs->writes.size();
    ASSERT_EQ(rig.data()->allocEndpointSlot(c), 1);
    std::vector<u64> control;
    for (size_t i = before; i < rig.regs->writes.size(); ++i)
        if (rig.regs->writes[i].offset == HC_CONTROL) control.push_back(rig.regs->writes[i].value);
    ASSERT_EQ(control.size(), 2u);
    EXPECT_FALSE(control[0] & CONTROL_CLE);
    EXPECT_TRUE(control[1] & CONTROL_CLE);
    EXPECT_EQ(rig.regs->cell(HC_CONTROL_CURRENT_ED), rig.data()->controlList()->physical());
    Ref<ChannelDouble> iso = ChannelDouble::create(d, USB_ISOCHRONOUS, 3, USB_IN, 8, 0);
    EXPECT_EQ(rig.data()->allocEndpointSlot(iso), 0);
}
