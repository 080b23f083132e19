// The OHCI data structures as the controller would find them in memory:
// TD chains, the ED lists, the periodic tree, frame timing and results.
#include <gtest/gtest.h>
#include <cstring>
#include "usb/hostcommon/DmaWord.h"
#include "usb/ohcihost/OHCIDescriptors.h"
#include "usb/ohcihost/OHCIRegisters.h"
#include "usb/ohcihost/OHCITransfers.h"
#include "usb/tests/testdouble/EndpointDouble.h"

using namespace usbtest;
using namespace ohci;

namespace {

// The four 32-bit words of one TD in the order they lie in memory. be is the address of the last
// byte, not one past it, so a TD covers be - cbp + 1 bytes.
struct Td {
    u32 flags, cbp, next, be;
};

// Chains start at offset 0 of the device's memory with 16 bytes a TD. The next chain built for the
// same device overwrites them, so the tests read a TD before they build again.
Td td(const Ref<DeviceDouble>& d, u32 i) {
    const u8* p = d->memory->data() + 16 * i;
    return {dma::load(p, 0), dma::load(p, 1), dma::load(p, 2), dma::load(p, 3)};
}

// Bit 24 is the toggle value itself; bit 25, which makes the TD and not the ED supply it, is not
// looked at here.
u32 toggleOf(const Td& t) { return (t.flags >> 24) & 1; }
u32 pidOf(const Td& t) { return t.flags & 0x00180000; }

// Cleared by hand because a zero ED_NEXT ends a list: stale bytes would look like links.
Ref<PMem> block() {
    Ref<PMem> m = PMem::create(4096, false, 4096);
    std::memset(m->data(), 0, 4096);
    return m;
}

}  // namespace

// With no data the status stage is an IN; after a read it is an OUT, against the direction of the
// data.
TEST(OhciChain, ControlTransfersHaveTheirStages) {
    Ref<DeviceDouble> d = DeviceDouble::create(0x1000);
    Ref<ChannelDouble> c = d->control;
    u32 setup = c->setupPacketAddress();

    c->dir = USB_OUT;
    OHCIChain none = buildTransferChain(d, c, 0, 0);
    ASSERT_EQ(none.count, 2u) << "SETUP and STATUS";
    // Condition code 0xF (not yet retired), toggle 2 (DATA0 taken from the TD), interrupt delay 7
    // (none) and PID bits 0 (SETUP).
    EXPECT_EQ(td(d, 0).flags, 0xF2E00000u);
    EXPECT_EQ(td(d, 0).cbp, setup);
    // The SETUP packet is 8 bytes long and the end address is inclusive, hence 7.
    EXPECT_EQ(td(d, 0).be, setup + 7);
    EXPECT_EQ(td(d, 1).flags, TD_PID_IN | 0xF3000000u) << "IN status, DATA1, interrupts";
    EXPECT_EQ(td(d, 1).next, d->memory->physical() + 32) << "the tail behind the last TD";

    c->dir = USB_IN;
    OHCIChain read = buildTransferChain(d, c, 0x10000, 18);
    ASSERT_EQ(read.count, 3u);
    EXPECT_EQ(pidOf(td(d, 1)), TD_PID_IN);
    EXPECT_EQ(toggleOf(td(d, 1)), 1u) << "the first data packet is DATA1";
    EXPECT_EQ(td(d, 1).cbp, 0x10000u);
    EXPECT_EQ(td(d, 1).be, 0x10000u + 17);
    EXPECT_EQ(td(d, 2).flags, TD_PID_OUT | 0xF3000000u);
}

// A TD can name just two pages, that of its first byte and that of its last, so its capacity
// depends on where the buffer starts.
TEST(OhciChain, DataTdsKeepTheToggleAndNeverSpanThreePages) {
    Ref<DeviceDouble> d = DeviceDouble::create(0x1000);
    Ref<ChannelDouble> bulk = ChannelDouble::create(d, USB_BULK, 2, USB_OUT, 64, 1);

    // 130 bytes: three packets, DATA0 DATA1 DATA0; the next transfer starts with DATA1.
    bulk->resetToggle();
    ASSERT_EQ(buildTransferChain(d, bulk, 0x20000, 130).count, 1u);
    EXPECT_EQ(toggleOf(td(d, 0)), 0u);
    EXPECT_EQ(td(d, 0).flags & TD_NO_INTERRUPT, 0u) << "the last TD interrupts";
    EXPECT_EQ(bulk->nextToggle(), 1u);
    // 128 bytes (two packets) move the channel's toggle twice.
    bulk->resetToggle();
    buildTransferChain(d, bulk, 0x20000, 128);
    EXPECT_EQ(bulk->nextToggle(), 0u);

    // From 0x40200 the first TD reaches the end of the second page, 7680 bytes or 120 packets; the
    // other 57856 bytes take seven TDs of 8192 and one of 512, nine in all. From 0x40FC0 the first
    // TD holds 64 + 4096 bytes and the second the remaining 4032.
    struct Case {
        u32 address, length, tds;
    } cases[] = {{0x40000, 0x10000, 8}, {0x40200, 0x10000, 9}, {0x40FC0, 8192, 2}, {0x40000, 8192, 1}};
    for (const Case& k : cases) {
        OHCIChain chain = buildTransferChain(d, bulk, k.address, k.length);
        ASSERT_TRUE(chain.ok);
        EXPECT_EQ(chain.count, k.tds) << std::hex << k.address;
        u32 at = k.address, total = 0;
        for (u32 i = 0; i < chain.count; ++i) {
            Td t = td(d, i);
            EXPECT_EQ(t.cbp, at);
            u32 bytes = t.be - t.cbp + 1;
            EXPECT_LE((t.be >> 12) - (t.cbp >> 12), 1u) << "TD " << i << " spans three pages";
            if (i + 1 < chain.count) {
                // A partial packet in the middle would look to the device like the end of the
                // transfer.
                EXPECT_EQ(bytes % 64, 0u) << "whole packets before the last TD";
                EXPECT_EQ(t.flags & TD_NO_INTERRUPT, TD_NO_INTERRUPT);
            }
            at += bytes;
            total += bytes;
        }
        EXPECT_EQ(total, k.length);
    }
}

TEST(OhciChain, ChainsThatDoNotFitOrHaveNoPacketSizeAreRefused) {
    Ref<DeviceDouble> d = DeviceDouble::create(0x1000);
    Ref<ChannelDouble> bulk = ChannelDouble::create(d, USB_BULK, 2, USB_IN, 64, 1);
    EXPECT_TRUE(buildTransferChain(d, bulk, 0x100000, 255 * 8192 - 8192).ok) << "254 TDs and the tail fit";
    // One byte past 255 full TDs needs a 256th, and the tail needs room as well.
    EXPECT_FALSE(buildTransferChain(d, bulk, 0x100000, 255 * 8192 + 1).ok);
    OHCIChain pair;
    // Both calls append to the same chain. Either buffer takes 128 TDs and would fit alone, so the
    // limit has to be checked against the running count.
    buildDataChain(d, bulk, 0x100000, 128 * 8192, &pair);
    buildDataChain(d, bulk, 0x900000, 128 * 8192, &pair);
    EXPECT_FALSE(pair.ok) << "the pair's second buffer would run past the memory";
    bulk->packet = 0;
    EXPECT_FALSE(buildTransferChain(d, bulk, 0x100000, 512).ok);
}

// Plays the controller's write-back by hand: a retired TD loses its 0xF condition code, and its
// CBP becomes 0 when the whole buffer moved or else points at the next byte.
TEST(OhciChain, BytesDoneComeFromEachFinishedTd) {
    Ref<DeviceDouble> d = DeviceDouble::create(0x1000);
    Ref<ChannelDouble> bulk = ChannelDouble::create(d, USB_BULK, 1, USB_IN, 64, 1);
    OHCIChain chain = buildTransferChain(d, bulk, 0x40000, 0x10000);
    ASSERT_EQ(chain.count, 8u);
    u8* m = d->memory->data();
    // TD 0 finished whole, TD 1 ended short 5000 bytes in, in its second page.
    dma::store(m, 0 * 4 + TD_FLAGS, dma::load(m, TD_FLAGS) & 0x0FFFFFFF);
    dma::store(m, TD_CBP, 0);
    u8* t1 = m + 16;
    dma::store(t1, TD_FLAGS, (dma::load(t1, TD_FLAGS) & 0x0FFFFFFF) | CC_DATA_UNDERRUN << 28);
    // The pointer is 0x43388, whose low 12 bits are 904. Counting by the page offset alone would
    // lose the 4096 bytes of the first page.
    dma::store(t1, TD_CBP, 0x42000 + 5000);
    EXPECT_EQ(bytesDone(m, chain), 8192u + 5000u) << "not the low 12 bits of the pointer";
    // A TD that is not reached stops the count.
    dma::store(t1, TD_FLAGS, dma::load(t1, TD_FLAGS) | 0xF0000000);
    // TD 1 carries condition code 0xF again, so just the 8192 bytes of TD 0 count, whatever its
    // CBP says.
    EXPECT_EQ(bytesDone(m, chain), 8192u);
}

TEST(OhciResults, ConditionCodes) {
    // Indexed by condition code. 10, 11 and 14 share -28, while 15, the code of a TD still
    // waiting, has a result of its own.
    const int expected[16] = {0, -13, -14, -15, -9, -16, -17, -18, -19, -20, -28, -28, -21, -22, -28, -27};
    for (u32 cc = 0; cc < 16; ++cc) EXPECT_EQ(OHCITransfers::conditionResult(cc, 2), expected[cc]) << cc;
    // The same code gives another result on endpoint 0, which is why the loop above passes
    // endpoint 2.
    EXPECT_EQ(OHCITransfers::conditionResult(CC_STALL, 0), USB_STALL_EP0);
}

TEST(OhciSchedules, EndpointListSlotsAndLinks) {
    Ref<PMem> mem = block();
    Ref<OHCIEndpointList> list = OHCIEndpointList::create(mem->physical(), mem->data());
    // Slot 0 is set up by hand as the head of the list, so allocation starts at slot 1.
    list->initEndpoint(0, 0, 0, 8, USB_FULL_SPEED);
    Ref<DeviceDouble> d = DeviceDouble::create(0x1000, 100, USB_LOW_SPEED);
    Ref<ChannelDouble> c = ChannelDouble::create(d, USB_CONTROL, 3, USB_OUT, 64, 0);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(list->allocSlot(c), i);
    EXPECT_EQ(list->allocSlot(c), USB_NO_SLOT) << "the 64th endpoint";
    u32 ed1 = dma::load(list->descriptorAt(1), ED_CONTROL);
    // Packet size from bit 16, endpoint from bit 7, address in the low bits. A new ED starts out
    // skipped, as it has no transfer yet.
    EXPECT_EQ(ed1, 64u << 16 | 100 | 3 << 7 | ED_LOW_SPEED | ED_SKIP);
    u32 phys = mem->physical();
    EXPECT_EQ(dma::load(list->descriptorAt(0), ED_NEXT), phys + 16);
    list->freeSlot(2);
    EXPECT_EQ(dma::load(list->descriptorAt(1), ED_NEXT), phys + 48) << "ED 1 now leads to ED 3";
    list->freeSlot(63);
    EXPECT_EQ(dma::load(list->descriptorAt(62), ED_NEXT), 0u) << "ED 62 is the last";
    list->freeSlot(0);
    EXPECT_EQ(dma::load(list->descriptorAt(0), ED_NEXT), phys + 16) << "slot 0 is never freed";
    EXPECT_EQ(list->allocSlot(c), 2) << "the first free slot again";
    // Links follow the order of allocation, not of slots: ED 62 now leads back to ED 2 at offset
    // 32.
    EXPECT_EQ(dma::load(list->descriptorAt(62), ED_NEXT), phys + 32) << "appended at the end";
}

TEST(OhciSchedules, PeriodicTreeAndItsTwoMillisecondNodes) {
    Ref<PMem> mem = block();
    u32 phys = mem->physical();
    Ref<OHCIPeriodicTree> tree = OHCIPeriodicTree::create(phys, mem->data());
    // The nodes lie level by level: 32 leaves, then 16, 8, 4, 2 and the root at 62. Leaf 0
    // therefore leads to 32, node 33 to 48 and node 61 to 62.
    EXPECT_EQ(dma::load(tree->descriptorAt(0), ED_NEXT), phys + 16 * 32);
    EXPECT_EQ(dma::load(tree->descriptorAt(33), ED_NEXT), phys + 16 * 48);
    EXPECT_EQ(dma::load(tree->descriptorAt(61), ED_NEXT), phys + 16 * 62);
    EXPECT_EQ(dma::load(tree->descriptorAt(62), ED_NEXT), 0u);
    // Entry 1 is 00001 in five bits, reversed 10000, which is 16; entry 3 becomes 11000, which is
    // 24. Neighbouring frames thus start at distant leaves.
    EXPECT_EQ(tree->interruptTableEntry(1), phys + 16 * 16) << "bit-reversed";
    EXPECT_EQ(tree->interruptTableEntry(3), phys + 16 * 24);

    Ref<DeviceDouble> d = DeviceDouble::create(0x1000);
    Ref<ChannelDouble> c = ChannelDouble::create(d, USB_INTERRUPT, 1, USB_IN, 8, 0);
    EXPECT_EQ(tree->allocSlot(c), 123);
    EXPECT_EQ(tree->allocSlot(c), 124);
    EXPECT_EQ(tree->allocSlot(c), 128);
    // Slots 123 and 128 share node 60, and the newer one goes in front: 60, 128, 123, then the
    // root.
    EXPECT_EQ(dma::load(tree->descriptorAt(60), ED_NEXT), phys + 16 * 128) << "right behind the node";
    EXPECT_EQ(dma::load(tree->descriptorAt(128), ED_NEXT), phys + 16 * 123);
    tree->freeSlot(123);
    EXPECT_EQ(dma::load(tree->descriptorAt(128), ED_NEXT), phys + 16 * 62) << "the third stays in the schedule";
    EXPECT_EQ(tree->load(60), 1u);
    tree->freeSlot(123);
    EXPECT_EQ(tree->load(60), 1u) << "freed twice counts once";
    tree->freeSlot(40);
    EXPECT_EQ(tree->load(60), 1u) << "tree nodes are never freed";
}

TEST(OhciRegisters, FrameIntervalAndPeriodicStart) {
    // The low half keeps 11999 (0x2EDF). 0x2778 is 10104, or (11999 - 210) * 6 / 7 rounded down.
    // Bit 31 has to flip with each new value, so it is set here and cleared in the next case.
    EXPECT_EQ(frameInterval(11999, 0x2EDF), 0xA7782EDFu);
    EXPECT_EQ(frameInterval(11999, 0x80002EDF), 0x27782EDFu);
    // Nine tenths of the interval, 10799.1, rounded down.
    EXPECT_EQ(periodicStart(11999), 10799u);
}
