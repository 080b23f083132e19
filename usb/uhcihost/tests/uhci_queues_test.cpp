// The UHCI data structures and transfer wait as the controller would find
// them in memory, against endpoint and register doubles.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include "usb/hostcommon/DmaWord.h"
#include "usb/tests/testdouble/EndpointDouble.h"
#include "usb/uhcihost/UHCIController.h"
#include "usb/uhcihost/UHCIDescriptors.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"

using namespace usbtest;
using namespace uhci;

namespace {

// A copy of a TD's four words, taken at one moment. The next chain built for the same device
// writes over the TDs in memory, but not over a copy already taken.
struct Td {
    u32 link, status, token, buffer;
};

// TDs lie 16 bytes apart from the start of the device's transfer memory, and dma::load counts in
// 32-bit words, so index 2 is the token at byte 8.
Td td(const Ref<DeviceDouble>& d, u32 i) {
    const u8* p = d->memory->data() + 16 * i;
    return {dma::load(p, 0), dma::load(p, 1), dma::load(p, 2), dma::load(p, 3)};
}

u32 toggleOf(const Td& t) { return (t.token >> 19) & 1; }

// A started controller over a register double. The counters and the flag are atomic because helper
// threads change them while the test's own thread sits inside transfer().
struct Rig {
    Ref<RegisterDouble> io = RegisterDouble::create();
    Ref<UHCIController> hw;
    std::atomic<u32> generation{0};
    std::atomic<u32> clearedHalts{0};
    std::atomic<bool> connectChange{false};

    Rig() {
        hw = UHCIController::create(io, nullptr);
        EXPECT_TRUE(hw->allocateSchedules());
        UHCITransfers::Host h;
        // Assigns only the TransferHooks part of the host; portReady is not in that part and is
        // set on its own below.
        static_cast<TransferHooks&>(h) = testHooks(generation, clearedHalts);
        h.portReady = [this](u8, bool) { return !connectChange.load(); };
        EXPECT_TRUE(hw->start(h));
    }
    Ref<UHCITransfers> data() { return hw->transfers(); }
};

// Retires the chain's TDs once the endpoint is busy: whole packets, except
// the TD at shortAt, which moves `moved` bytes (short) or sets status bits.
Ref<Thd> retire(const Ref<DeviceDouble>& d, u32 count, u32 shortAt = ALL_ONES32, u32 moved = 0, u32 bits = 0) {
    // The lambda copies its arguments, so the thread keeps its own reference to the device.
    // Waiting for busy is enough to find the TDs in place: runTransfer marks the endpoint busy
    // only after the chain has been built.
    return Thd::create([=] {
        while (!d->busy.load()) Thd::sleep(1);
        u8* m = d->memory->data();
        for (u32 i = 0; i < count; ++i) {
            u8* t = m + 16 * i;
            // Clears the active bit and the 11-bit length field; the other bits the chain builder
            // set stay.
            u32 status = dma::load(t, TD_STATUS) & ~(STATUS_ACTIVE | 0x7FFu);
            u32 length = tokenLength(dma::load(t, TD_TOKEN));
            if (i == shortAt) {
                if (bits) status |= bits;
                else length = moved;
            }
            // The field holds the length minus one: 64 bytes give 63, 13 give 12, and 0 wraps to
            // 0x7FF.
            dma::store(t, TD_STATUS, status | ((length - 1) & 0x7FF));
            // The TDs behind this one stay active, as when a queue stops on a short packet or an
            // error.
            if (i == shortAt) return;
        }
    });
}

}  // namespace

TEST(UhciChain, OneTdPerPacketWithItsToggle) {
    Ref<DeviceDouble> d = DeviceDouble::create(0x5000, 3);
    Ref<ChannelDouble> c = d->control;
    c->dir = USB_OUT;
    UHCIChain none = buildTransferChain(d, c, 0, 0);
    ASSERT_EQ(none.count, 2u);
    // The top 11 bits hold 7, the length minus one; bit 19 is clear for DATA0; the device number
    // sits at bit 8.
    EXPECT_EQ(td(d, 0).token, 0xE0002Du | 3 << 8) << "8-byte SETUP to device 3";
    EXPECT_EQ(td(d, 0).buffer, c->setupPacketAddress());
    EXPECT_EQ(td(d, 0).link, (d->memory->physical() + 16) | LINK_DEPTH_FIRST);
    // No data is coded as 0 - 1 = 0x7FF in the top 11 bits, and 0x80000 is the DATA1 toggle.
    EXPECT_EQ(td(d, 1).token, 0xFFE80000u | 3 << 8 | PID_IN) << "IN status, no data, DATA1";
    EXPECT_EQ(td(d, 1).link, LINK_TERMINATE);
    EXPECT_TRUE(td(d, 1).status & STATUS_IOC);

    c->dir = USB_IN;
    UHCIChain read = buildTransferChain(d, c, 0x30000, 18);
    ASSERT_EQ(read.count, 5u);
    // 18 bytes in 8-byte packets make three data TDs, five with SETUP and STATUS. SETUP is DATA0,
    // so the data starts with DATA1.
    const u32 lengths[] = {8, 8, 2}, toggles[] = {1, 0, 1};
    for (u32 i = 0; i < 3; ++i) {
        Td t = td(d, 1 + i);
        EXPECT_EQ(tokenPid(t.token), PID_IN);
        EXPECT_EQ(tokenLength(t.token), lengths[i]);
        EXPECT_EQ(toggleOf(t), toggles[i]);
        EXPECT_EQ(t.buffer, 0x30000u + 8 * i);
        EXPECT_TRUE(t.status & STATUS_SPD) << "a short IN packet ends the data";
    }
    EXPECT_EQ(tokenPid(td(d, 4).token), PID_OUT);
    // scan() needs this index to jump over unused data TDs when the read ends short.
    EXPECT_EQ(read.statusTd, 4u);

    Ref<DeviceDouble> slow = DeviceDouble::create(0x5000, 3, USB_LOW_SPEED);
    Ref<ChannelDouble> bulk = ChannelDouble::create(slow, USB_BULK, 2, USB_OUT, 64, 0);
    bulk->resetToggle();
    // 130 bytes are 64 + 64 + 2, with toggles 0, 1, 0. Building the chain draws them from the
    // channel, so the next one is 1.
    ASSERT_EQ(buildTransferChain(slow, bulk, 0x30000, 130).count, 3u);
    EXPECT_EQ(toggleOf(td(slow, 0)), 0u);
    EXPECT_EQ(toggleOf(td(slow, 2)), 0u);
    EXPECT_FALSE(td(slow, 0).status & STATUS_SPD) << "OUT packets are never short";
    EXPECT_TRUE(td(slow, 0).status & STATUS_LOW_SPEED);
    EXPECT_EQ(td(slow, 2).link, LINK_TERMINATE);
    EXPECT_EQ(bulk->nextToggle(), 1u);
}

TEST(UhciChain, ChainsThatDoNotFitOrHaveNoPacketSizeAreRefused) {
    Ref<DeviceDouble> d = DeviceDouble::create(0x5000);
    Ref<ChannelDouble> bulk = ChannelDouble::create(d, USB_BULK, 2, USB_IN, 64, 0);
    // 0x10000 / 64 = 1024 packets fit. The next two lines test the border: 1280 full packets fit,
    // and one byte more needs a 1281st TD.
    EXPECT_TRUE(buildTransferChain(d, bulk, 0x100000, 0x10000).ok) << "1024 of 1280 TDs";
    EXPECT_TRUE(buildTransferChain(d, bulk, 0x100000, 1280 * 64).ok);
    EXPECT_FALSE(buildTransferChain(d, bulk, 0x100000, 1280 * 64 + 1).ok);
    bulk->packet = 8;
    EXPECT_FALSE(buildTransferChain(d, bulk, 0x100000, 0x10000).ok) << "8192 packets";
    bulk->packet = 0;
    EXPECT_FALSE(buildTransferChain(d, bulk, 0x100000, 512).ok);
    Rig rig;
    // finish() turns a chain that is not ok into USB_BAD_BUFFER before runTransfer, so the queue
    // is never touched. The count of 1 is the queue's own head.
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x100000, 512), USB_BAD_BUFFER);
    EXPECT_EQ(rig.data()->queueFor(USB_BULK)->linkedCount(), 1u) << "nothing was linked";
}

TEST(UhciQueue, LinkAndUnlink) {
    Ref<PMem> mem = PMem::create(4096, false, 4096);
    u32 phys = mem->physical();
    Ref<UHCIQueue> q = UHCIQueue::create(phys, mem->data());
    // Slots run from 1 to 63; slot 0 is never handed out here. Slot s uses QH s + 1, so the
    // channels below with slots 1 and 3 sit in QHs 2 and 4.
    for (int s = 1; s < 64; ++s) ASSERT_EQ(q->allocSlot(), s);
    EXPECT_EQ(q->allocSlot(), USB_NO_SLOT);
    Ref<DeviceDouble> d = DeviceDouble::create(0x5000);
    Ref<ChannelDouble> one = ChannelDouble::create(d, USB_BULK, 1, USB_IN, 64, 1);
    Ref<ChannelDouble> three = ChannelDouble::create(d, USB_BULK, 2, USB_OUT, 64, 3);
    auto element = [&](u32 k) { return dma::load(q->queueHead(k), QH_ELEMENT); };
    auto link = [&](u32 k) { return dma::load(q->queueHead(k), QH_LINK); };

    q->link(d, one);
    q->link(d, three);
    q->link(d, three);
    EXPECT_EQ(q->linkedCount(), 3u) << "a QH is never linked twice";
    // The head reaches the first QH through its element word, while the QHs behind it are joined
    // by their link words. At 16 bytes each, QH 2 is at phys + 32 and QH 4 at phys + 64.
    EXPECT_EQ(element(0), (phys + 32) | LINK_QH);
    EXPECT_EQ(link(2), (phys + 64) | LINK_QH);
    EXPECT_EQ(element(4), d->memory->physical());
    q->unlink(three);
    // Taking out the last QH ends the list at its predecessor and moves the tail back there, so
    // the next link is appended behind QH 2.
    EXPECT_EQ(link(2), LINK_TERMINATE);
    EXPECT_EQ(q->tailIndex(), 2u);
    q->link(d, three);
    q->unlink(one);
    EXPECT_EQ(element(0), (phys + 64) | LINK_QH) << "the head now leads to QH 4";
    q->unlink(three);
    EXPECT_EQ(element(0), LINK_TERMINATE);
    EXPECT_EQ(q->linkedCount(), 1u);
}

// The order of the checks decides when several bits are set: a stall wins over babble, and NAK
// wins over a TD that is still active. A length field of 0x7FF alone is an empty packet, not an
// error.
TEST(UhciResults, StatusBits) {
    struct Case {
        u32 status;
        u8 endpoint;
        int result;
    } cases[] = {{STATUS_STALLED, 1, USB_STALL},
                 {STATUS_STALLED | STATUS_BABBLE, 0, USB_STALL_EP0},
                 {STATUS_DATA_BUFFER, 1, USB_DATA_BUFFER},
                 {STATUS_BABBLE, 1, USB_BABBLE},
                 {STATUS_ACTIVE | STATUS_NAK, 1, USB_NAK},
                 {STATUS_CRC_TIMEOUT, 1, USB_CRC},
                 {STATUS_BITSTUFF, 1, USB_BIT_STUFFING},
                 {STATUS_ACTIVE, 1, USB_TIMEOUT},
                 {0x7FF, 1, 0}};
    for (const Case& k : cases) EXPECT_EQ(UHCITransfers::statusResult(k.status, k.endpoint), k.result) << k.status;
}

TEST(UhciController, PortsStopAndStart) {
    Ref<RegisterDouble> io = RegisterDouble::create();
    io->set(PORTSC, 0x80);
    io->set(PORTSC + 2, 0x81);
    io->set(PORTSC + 4, 0xFFFF);
    io->set(USBSTS, STS_HALTED);
    Ref<UHCIController> hw = UHCIController::create(io, nullptr);
    EXPECT_EQ(hw->countPorts(), 2);
    u64 t0 = Sys::info(Sys::INFO_TICK);
    hw->stop();
    EXPECT_LT(Sys::info(Sys::INFO_TICK) - t0, 5u) << "already halted";
    // The double never reports the halt now, so stop() has to give up by itself instead of waiting
    // for ever.
    io->set(USBSTS, 0);
    t0 = Sys::info(Sys::INFO_TICK);
    hw->stop();
    EXPECT_LT(Sys::info(Sys::INFO_TICK) - t0, 100u) << "at most ten polls";
    ASSERT_TRUE(hw->allocateSchedules());
    UHCITransfers::Host h;
    ASSERT_TRUE(hw->start(h));
    EXPECT_EQ(io->cell(FLBASEADD), hw->frameList()->physical());
    EXPECT_EQ(io->writesTo(USBCMD).back(), 0xC1u);
    // Frame 0 starts at the interrupt head and frame 1 directly at the bulk head. Byte 32 is entry
    // 8, where the interrupt head comes round again.
    u32 interruptHead = wordAt(hw->frameList()->physical());
    u32 bulkHead = wordAt(hw->frameList()->physical() + 4);
    EXPECT_EQ(interruptHead & LINK_QH, LINK_QH);
    // The low four bits of a link are flags and must be masked off before it is used as an
    // address.
    EXPECT_EQ(wordAt(interruptHead & ~0xFu), bulkHead) << "the interrupt head leads to the bulk head";
    EXPECT_EQ(wordAt(hw->frameList()->physical() + 32), interruptHead) << "every eighth frame";
}

TEST(UhciTransfer, ResultsOfAWait) {
    Rig rig;
    Ref<DeviceDouble> d = DeviceDouble::create(0x5000);
    Ref<ChannelDouble> bulk = ChannelDouble::create(d, USB_BULK, 1, USB_IN, 64, 0);
    // runTransfer picks the QH from the channel's slot, so the slot must be set before the first
    // transfer.
    bulk->slot = u32(rig.data()->allocEndpointSlot(bulk));
    Ref<UHCIQueue> q = rig.data()->queueFor(USB_BULK);

    Ref<Thd> t = retire(d, 8);
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), 512);
    t->join();
    EXPECT_EQ(q->linkedCount(), 1u) << "unlinked after the transfer";

    // 13 bytes of a 512-byte read in the first packet: 13, and the next
    // transfer's toggle follows the packet that came.
    bulk->resetToggle();
    t = retire(d, 8, 0, 13);
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), 13);
    t->join();
    // Building the chain drew eight toggles, which would lead back to 0. A 1 shows that the toggle
    // was set from the packet that came.
    EXPECT_EQ(bulk->nextToggle(), 1u) << "DATA0 came; DATA1 is next";
    EXPECT_EQ(rig.clearedHalts.load(), 0u) << "a short packet is no failure";

    // A short packet in the third: 128 + 5 bytes.
    bulk->resetToggle();
    t = retire(d, 8, 2, 5);
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), 133);
    t->join();
    EXPECT_EQ(bulk->nextToggle(), 1u) << "packets DATA0 DATA1 DATA0 came";

    // The fourth TD stalls after three full packets. The error replaces their 192 bytes as the
    // result, and on a bulk channel it also calls clearHalt once.
    t = retire(d, 8, 3, 0, STATUS_STALLED);
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), USB_STALL);
    t->join();
    EXPECT_EQ(rig.clearedHalts.load(), 1u);

    rig.connectChange = true;
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), USB_GONE);
    EXPECT_FALSE(d->busy.load()) << "nothing was queued";
    rig.connectChange = false;

    // The generation is raised only after busy is seen. runTransfer takes its own value before it
    // sets busy, so it must notice the change; it then unlinks the QH and returns USB_STALL.
    t = Thd::create([&rig, d] {
        while (!d->busy.load()) Thd::sleep(1);
        ++rig.generation;
    });
    EXPECT_EQ(rig.data()->transfer(d, bulk, 0x40000, 512), USB_STALL);
    t->join();
    EXPECT_EQ(q->linkedCount(), 1u) << "the queue as it was";
}

TEST(UhciTransfer, AShortControlReadGoesOnWithItsStatusStage) {
    Rig rig;
    Ref<DeviceDouble> d = DeviceDouble::create(0x5000);
    Ref<ChannelDouble> c = d->control;
    c->dir = USB_IN;
    c->slot = u32(rig.data()->allocEndpointSlot(c));
    u8* qh = rig.data()->queueFor(USB_CONTROL)->queueHead(c->slot + 1);
    // 18 bytes asked, a 12-byte descriptor given: SETUP, 8, 4 (short), STATUS.
    Ref<Thd> t = Thd::create([d, qh] {
        while (!d->busy.load()) Thd::sleep(1);
        u8* m = d->memory->data();
        auto finish = [m](u32 i, u32 moved) {
            u8* td = m + 16 * i;
            dma::store(td, TD_STATUS, (dma::load(td, TD_STATUS) & ~(STATUS_ACTIVE | 0x7FFu)) | ((moved - 1) & 0x7FF));
        };
        finish(0, 8);
        finish(1, 8);
        // A short packet leaves TD 3 unused. The wait's done check then points the QH's element at
        // TD 4, and this thread holds the STATUS stage back until it sees that.
        finish(2, 4);
        while (dma::load(qh, QH_ELEMENT) != d->memory->physical() + 16 * 4) Thd::sleep(1);
        finish(4, 0);
    });
    // 8 + 4 bytes: the SETUP packet and the STATUS stage are not counted as data.
    EXPECT_EQ(rig.data()->transfer(d, c, 0x50000, 18), 12);
    t->join();
}
