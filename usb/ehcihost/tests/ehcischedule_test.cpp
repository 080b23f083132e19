// What QEMU does not show of the EHCI host: where queue heads sit in the
// schedules, the qTDs a transfer is cut into, the status mapping and the BIOS
// hand-off's bounds, by inspecting the memory and registers they write.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include "usb/ehcihost/EHCIHandoff.h"
#include "usb/ehcihost/EHCIRegisters.h"
#include "usb/ehcihost/EHCISchedules.h"
#include "usb/ehcihost/EHCITransfer.h"
#include "platform/system/PMem.h"
#include "platform/textio/StdIO.h"

using namespace ehci;

namespace {

// Goes through the atomic load, so p has to be aligned to 4 bytes.
u32 word(const u8* p) { return dma::load(p); }

// One block seen from two sides: data() is where the test reads, phys() is the address that ends
// up in link words. Schedules and chains work on the raw pointer, so the Memory has to outlive
// them.
struct Memory {
    Ref<PMem> mem;
    explicit Memory(u32 size) : mem(PMem::create(size, false, 0x1000)) {}
    u8* data() const { return mem->data(); }
    u32 phys() const { return mem->physical(); }
};

// A channel as far as chain building looks at it.
class FakeChannel final : public USBChannelInt, public USBControlChannelInt, public USBInterruptChannelInt {
public:
    FakeChannel(u8 type, u8 direction, u16 maxPacket, u8 interval = 1)
        : type(type), dir(direction), packet(maxPacket), every(interval) {}
    u8 direction() override { return dir; }
    u8 transferType() override { return type; }
    u8 endpointNumber() override { return 1; }
    // Flips first and answers afterwards: the stored value is the toggle used last. After a reset
    // the calls give 0, 1, 0.
    u8 nextToggle() override { return toggle ^= 1; }
    u8 interfaceIndex() override { return 0; }
    u16 maxPacketSize() override { return packet; }
    u32 scheduleSlot() override { return 0; }
    void deactivate() override {}
    void activate() override {}
    // Stores 1 rather than 0 because nextToggle flips before it answers, which makes DATA0 the
    // first toggle handed out.
    void resetToggle() override { toggle = 1; }
    Ref<USBDeviceInt> device() override { return nullptr; }
    void setTimeout(u32) override {}
    u32 timeout() override { return 0; }
    int transferOut(u32, u32) override { return 0; }
    int transferIn(u32, u32) override { return 0; }
    Ref<USBControlChannelInt> asControl() override { return Ref<USBControlChannelInt>(this); }
    Ref<USBBulkChannelInt> asBulk() override { return nullptr; }
    Ref<USBInterruptChannelInt> asInterrupt() override { return Ref<USBInterruptChannelInt>(this); }
    Ref<USBIsoChannelInt> asIso() override { return nullptr; }
    bool detectMaxPacketSize() override { return true; }
    bool open() override { return true; }
    void setup(u8, u8, u16, u16, u16) override {}
    u32 setupPacketAddress() override { return 0x5000; }
    u8 interval() override { return every; }
    u8 toggle = 1;

private:
    u8 type, dir;
    u16 packet;
    u8 every;
};

// A copy of the words at the time of the call. Later writes to the chain do not show in it, so the
// tests call td() again after each build.
struct Td {
    u32 next, alt, token, buffer0, buffer1;
};

// qTDs lie 64 bytes apart, so number 3 starts at byte 192. There is no range check: past the count
// of the last build this returns whatever an earlier build left there.
Td td(const EHCIChain& c, u32 i) {
    const u8* p = c.memory + 64 * i;
    return {word(p + TD_NEXT), word(p + TD_ALT), word(p + TD_TOKEN), word(p + TD_BUFFERS), word(p + TD_BUFFERS + 4)};
}
// The PID code sits in bits 8 and 9 of the token.
u32 pid(const Td& t) { return (t.token >> 8) & 3; }
u32 bytes(const Td& t) { return tokenBytes(t.token); }
bool toggle(const Td& t) { return t.token & TOKEN_TOGGLE; }
bool ioc(const Td& t) { return t.token & TOKEN_IOC; }

// Configuration space and registers in a table; a BIOS that never lets go.
class FakeRegisters final : public RegisterAccess {
public:
    std::map<u32, u32> values;
    // Keeps repeated writes to one register, in order, where the map holds just the last value.
    std::vector<std::pair<u32, u32>> writes;
    bool biosKeeps = false;

protected:
    // A register that was never set reads as 0. The BIOS bit is added to the answer alone and not
    // to the table, so a test can still see in values what the driver really wrote.
    u64 read(u32 offset, u32) override {
        u32 v = values.count(offset) ? values[offset] : 0;
        return biosKeeps && offset == keptAt ? v | LEGSUP_BIOS : v;
    }
    // The width is ignored: a narrow write replaces the whole 32-bit entry.
    void write(u32 offset, u32, u64 value) override {
        writes.push_back({offset, u32(value)});
        values[offset] = u32(value);
    }

public:
    u32 keptAt = 0;
};

}  // namespace

TEST(EhciSchedule, AsyncQueueHeadsJoinAndLeaveTheRing) {
    Memory m(EHCIAsyncSchedule::MEMORY);
    Ref<EHCIAsyncSchedule> s = EHCIAsyncSchedule::create(m.data(), m.phys());
    ASSERT_TRUE(s);
    EHCIQueueHeadFields head;
    head.control = true;
    s->initQueueHead(0, head);
    // In a link word the 2 marks the target as a queue head, and a clear bit 0 says that the link
    // is valid. A lone head has to point at itself, since the asynchronous list is circular.
    EXPECT_EQ(word(s->queueHead(0) + QH_LINK), s->queueHeadAddress(0) | 2) << "a ring of one";
    EXPECT_TRUE(word(s->queueHead(0) + QH_CHARS) & CHARS_HEAD);

    EHCIQueueHeadFields f;
    f.address = 100;
    f.endpoint = 2;
    f.maxPacket = 512;
    // Declarators are evaluated from left to right, so the slot numbers expected below are well
    // defined.
    int a = s->alloc(f), b = s->alloc(f), c = s->alloc(f);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(s->chain(), (std::vector<u32>{0, 1, 2, 3}));
    // The fields checked below sit at bit 0 (address), 8 (endpoint), 12 (speed), 16 (packet size)
    // and 28 (NAK reload). Together they make 0x82002264: 0x64 + 0x200 + 0x2000 + 0x2000000 +
    // 0x80000000.
    u32 chars = word(s->queueHead(1) + QH_CHARS);
    EXPECT_EQ(chars & 0x7F, 100u) << "device address";
    EXPECT_EQ((chars >> 8) & 0xF, 2u);
    EXPECT_EQ((chars >> 12) & 3, 2u) << "high speed";
    EXPECT_EQ((chars >> 16) & 0x7FF, 512u);
    EXPECT_EQ(chars >> 28, 8u) << "NAK reload";
    EXPECT_FALSE(chars & CHARS_HEAD);
    // Compares the whole token: halted, not active and without bytes. The controller passes over
    // such a queue head until a transfer is put on it.
    EXPECT_EQ(word(s->queueHead(1) + QH_TOKEN), TOKEN_HALTED) << "parked";
    EXPECT_EQ(word(s->queueHead(3) + QH_LINK), s->queueHeadAddress(0) | 2) << "back to the head";

    // Two unlink cases: slot 2 has a channel queue head on both sides, while slot 3 is the last
    // one before the link back to the head.
    s->freeSlot(2);
    EXPECT_EQ(s->chain(), (std::vector<u32>{0, 1, 3}));
    s->freeSlot(3);
    EXPECT_EQ(s->chain(), (std::vector<u32>{0, 1}));
    // Slots 2 and 3 are both free here and the lower one is taken. It joins at the end of the ring
    // again, behind slot 1.
    EXPECT_EQ(s->alloc(f), 2) << "the first free one again";
    EXPECT_EQ(s->chain(), (std::vector<u32>{0, 1, 2}));
    s->freeSlot(0);
    EXPECT_EQ(s->chain().front(), 0u) << "the head stays";
    // Slots 1 and 2 are in use, so the 61 calls for 3 to 63 fill the table. USB_NO_SLOT is
    // negative, so a refusal inside the loop would fail the comparison with 0.
    for (int i = 3; i < 64; ++i) EXPECT_GT(s->alloc(f), 0);
    EXPECT_EQ(s->alloc(f), USB_NO_SLOT) << "63 channel QHs at most";

    // A full-speed device behind a hub: split fields and the control flag.
    s->configureDefaultPipe(USB_FULL_SPEED, 5, 2);
    // The arguments were hub address 5 and port 2. The port is passed counting from 0 but stored
    // counting from 1, hence the 3 in bits 23 to 29.
    u32 headChars = word(s->queueHead(0) + QH_CHARS), caps = word(s->queueHead(0) + QH_CAPS);
    EXPECT_TRUE(headChars & CHARS_CONTROL);
    EXPECT_EQ((headChars >> 12) & 3, 0u);
    EXPECT_EQ((caps >> 16) & 0x7F, 5u);
    EXPECT_EQ((caps >> 23) & 0x7F, 3u) << "the hub's port, counted from 1";
    // Configuring again has to replace the old fields: the control flag left by the full-speed
    // device must be gone for a high-speed one.
    s->configureDefaultPipe(USB_HIGH_SPEED, 0, 0);
    EXPECT_FALSE(word(s->queueHead(0) + QH_CHARS) & CHARS_CONTROL);
}

// Nodes 0 to 31 are the leaves; the levels above start at 32, 48, 56 and 60, and 62 is the root. A
// parent is found by halving the position within the level: node 55 is position 7 of the level at
// 48, so its parent is 56 + 3 = 59.
TEST(EhciSchedule, InterruptQueueHeadsSpreadOverTheTree) {
    Memory m(EHCIPeriodicSchedule::MEMORY);
    Ref<EHCIPeriodicSchedule> s = EHCIPeriodicSchedule::create(m.data(), m.phys());
    ASSERT_TRUE(s);
    // The tree: each placeholder links to its parent, the root ends the walk.
    EXPECT_EQ(word(s->queueHead(0) + QH_LINK), s->queueHeadAddress(32) | 2);
    EXPECT_EQ(word(s->queueHead(31) + QH_LINK), s->queueHeadAddress(47) | 2);
    EXPECT_EQ(word(s->queueHead(55) + QH_LINK), s->queueHeadAddress(59) | 2);
    EXPECT_EQ(word(s->queueHead(61) + QH_LINK), s->queueHeadAddress(62) | 2);
    // Bit 0 alone is the terminate mark, without an address.
    EXPECT_EQ(word(s->queueHead(62) + QH_LINK), 1u);
    EXPECT_EQ(s->frameEntry(0), s->queueHeadAddress(0) | 2);
    EXPECT_EQ(s->frameEntry(33), s->queueHeadAddress(1) | 2) << "frame i walks leaf i mod 32";

    EHCIQueueHeadFields f;
    f.address = 100;
    f.speed = USB_LOW_SPEED;
    f.hubAddress = 3;
    f.hubPort = 0;
    std::vector<int> slots;
    for (int i = 0; i < 8; ++i) {
        // Interval 8 belongs to the level of eight nodes, 48 to 55. Slots 0 to 62 are the
        // placeholders and 63 + node is that node's dedicated queue head, so node 48 gives slot
        // 111.
        slots.push_back(s->alloc(f, 8));
        EXPECT_EQ(slots.back(), 63 + 48 + i) << "each on a node of its own, its dedicated QH";
        EXPECT_EQ(s->nodeOf(u32(slots.back())), u32(48 + i));
    }
    // All eight nodes carry one queue head now, and the tie goes to the lowest. Its dedicated slot
    // 111 is taken, so an extra one is used.
    int ninth = s->alloc(f, 8);
    EXPECT_EQ(ninth, 128) << "the first extra QH";
    EXPECT_EQ(s->nodeOf(u32(ninth)), 48u) << "on the least loaded node, the first of them";
    EXPECT_EQ(s->count(48), 2u);
    // The newest hangs right behind the placeholder and links on to the older one.
    EXPECT_EQ(word(s->queueHead(48) + QH_LINK), s->queueHeadAddress(128) | 2);
    // The walk is now 48, 128, 111, 56. A wrong link here would cut off the older queue head or
    // the levels above it.
    EXPECT_EQ(word(s->queueHead(128) + QH_LINK), s->queueHeadAddress(111) | 2);
    EXPECT_EQ(word(s->queueHead(111) + QH_LINK), s->queueHeadAddress(56) | 2) << "then the parent";
    u32 chars = word(s->queueHead(128) + QH_CHARS), caps = word(s->queueHead(128) + QH_CAPS);
    EXPECT_EQ(chars & 0x7F, 100u);
    // The start split goes out in microframe 0, and the complete splits may follow in microframes
    // 1 to 7: 0xFE is every bit but the lowest.
    EXPECT_EQ(caps & 0xFF, 1u) << "S-mask";
    EXPECT_EQ((caps >> 8) & 0xFF, 0xFEu) << "C-mask of a split transaction";
    EXPECT_EQ((caps >> 16) & 0x7F, 3u);
    EXPECT_EQ((caps >> 23) & 0x7F, 1u);

    // Both intervals are longer than the 32 frames the tree can tell apart, so they are served on
    // a leaf, more often than asked for.
    for (u32 interval : {64u, 255u}) {
        int slot = s->alloc(f, interval);
        EXPECT_LT(s->nodeOf(u32(slot)), 32u) << interval << ": the 32-frame level";
    }
    EXPECT_EQ(s->nodeOf(u32(s->alloc(f, 0))), 62u) << "bInterval 0 counts as 1";

    // Out again: the chain closes over the gap.
    s->freeSlot(111);
    EXPECT_EQ(word(s->queueHead(128) + QH_LINK), s->queueHeadAddress(56) | 2);
    s->freeSlot(128);
    EXPECT_EQ(word(s->queueHead(48) + QH_LINK), s->queueHeadAddress(56) | 2);
    EXPECT_EQ(s->count(48), 0u);
    // Placeholders carry the tree and must survive a stray free. Node 10 still links to 32 + 5 =
    // 37.
    s->freeSlot(10);  // a placeholder: nothing
    EXPECT_EQ(word(s->queueHead(10) + QH_LINK), s->queueHeadAddress(37) | 2);

    // 63 dedicated and 128 extra QHs, then -5.
    int last = 0;
    // There are 191 slots in all, so 300 rounds are more than enough to reach the refusal, and the
    // bound keeps an alloc that never refuses from hanging the test.
    for (int i = 0; i < 300 && last >= 0; ++i) last = s->alloc(f, 1);
    EXPECT_EQ(last, USB_NO_SLOT);
}

TEST(EhciTransfer, ChainsOfQtds) {
    Memory m(0x1000);
    EHCIChain c{m.data(), m.phys(), 64};
    Ref<FakeChannel> bulk(new FakeChannel(USB_BULK, USB_IN, 512));
    // A qTD reaches over five 4096-byte pages, 20480 bytes when the start is page aligned.
    // Starting at offset 0x200 leaves 19968 bytes, 39 packets, so the last 512 need a second qTD.
    // 0x10000 bytes are three full qTDs and one of 4096.
    struct Case {
        u32 address, length, qtds;
    } cases[] = {{0x100000, 20480, 1},
                 {0x100200, 20480, 2},
                 {0x100000, 1, 1},
                 {0x100000, 0x10000, 4},
                 {0x100000, 64 * 20480, 64}};
    for (const Case& k : cases) {
        bulk->resetToggle();
        // The final true says that the transfer ends with this chain: its last qTD then interrupts
        // and terminates the list.
        u32 n = c.buildData(0, bulk, PID_IN, k.address, k.length, true);
        EXPECT_EQ(n, k.qtds) << std::hex << k.address << " " << k.length;
        u32 sum = 0;
        for (u32 i = 0; i < n; ++i) {
            Td t = td(c, i);
            sum += bytes(t);
            EXPECT_EQ(pid(t), PID_IN);
            EXPECT_TRUE(t.token & TOKEN_ACTIVE);
            EXPECT_EQ(tokenErrors(t.token), 3u);
            EXPECT_EQ(ioc(t), i + 1 == n);
            EXPECT_EQ(t.next, i + 1 == n ? 1u : c.address(i + 1));
            // With both links the same, a short packet sends the controller on to the next qTD
            // instead of to a separate end.
            EXPECT_EQ(t.alt, t.next);
            // A qTD ending inside a packet would put a short packet on the bus, which the other
            // side takes for the end of the transfer.
            if (i + 1 < n) { EXPECT_EQ(bytes(t) % 512, 0u) << "whole packets before the last"; }
            // Pointers after the first have to be page starts: a buffer at 0x100200 continues at
            // 0x101000.
            EXPECT_EQ(t.buffer1, (t.buffer0 & ~0xFFFu) + 0x1000);
        }
        EXPECT_EQ(sum, k.length);
    }
    // The refusal comes back in place of the count, so a caller has to test for it before using
    // the result as an index.
    EXPECT_EQ(c.buildData(0, bulk, PID_IN, 0x100000, 64 * 20480 + 1, true), ALL_ONES32) << "more than 64 qTDs";

    // Toggles: 20480 bytes are 40 packets, even: the next qTD starts on the same toggle.
    bulk->resetToggle();
    u32 n = c.buildData(0, bulk, PID_OUT, 0x100000, 20480 + 512 * 3 + 1, true);
    ASSERT_EQ(n, 2u);
    EXPECT_FALSE(toggle(td(c, 0)));
    EXPECT_FALSE(toggle(td(c, 1)));
    // The channel's toggle has to advance by packets, not by qTDs: 40 + 4 packets leave it at 1,
    // and the next call flips it to 0.
    EXPECT_EQ(bulk->nextToggle(), 0) << "four packets from DATA0 end on DATA1";

    // A pair: the first chain links on to the second, which ends the transfer.
    bulk->resetToggle();
    // The count of the first build is the index where the second one starts. With false as the
    // last argument, qTD 3 links to qTD 4 before that one is written, so both have to be built
    // before the controller sees the chain.
    u32 first = c.buildData(0, bulk, PID_IN, 0x100000, 0x10000, false);
    u32 second = c.buildData(first, bulk, PID_IN, 0x120000, 13, true);
    EXPECT_EQ(first, 4u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(td(c, 3).next, c.address(4));
    EXPECT_FALSE(ioc(td(c, 3)));
    EXPECT_TRUE(ioc(td(c, 4)));
    EXPECT_EQ(td(c, 4).next, 1u);
    EXPECT_FALSE(toggle(td(c, 4))) << "128 packets later";

    // Control: SETUP, DATA IN with toggle 1, STATUS OUT; without data SETUP, STATUS IN.
    EXPECT_EQ(c.buildControl(0x5000, USB_IN, 0x100000, 18), 3u);
    EXPECT_EQ(pid(td(c, 0)), PID_SETUP);
    EXPECT_EQ(bytes(td(c, 0)), 8u);
    EXPECT_EQ(td(c, 0).buffer0, 0x5000u);
    EXPECT_FALSE(toggle(td(c, 0)));
    EXPECT_EQ(pid(td(c, 1)), PID_IN);
    EXPECT_TRUE(toggle(td(c, 1)));
    EXPECT_EQ(bytes(td(c, 1)), 18u);
    EXPECT_EQ(pid(td(c, 2)), PID_OUT);
    EXPECT_TRUE(toggle(td(c, 2)));
    EXPECT_TRUE(ioc(td(c, 2)));
    EXPECT_EQ(c.buildControl(0x5000, USB_IN, 0, 0), 2u);
    EXPECT_EQ(pid(td(c, 1)), PID_IN);
    EXPECT_EQ(bytes(td(c, 1)), 0u);
    // The length is cut and not refused: the chain still has three qTDs, so the count does not
    // tell the caller about it.
    EXPECT_EQ(c.buildControl(0x5000, USB_OUT, 0x100000, 8000), 3u);
    EXPECT_EQ(bytes(td(c, 1)), 4096u) << "a control data stage holds at most 4096 bytes";
    EXPECT_EQ(pid(td(c, 2)), PID_IN);
}

TEST(EhciTransfer, WhatTheControllerLeftIsCounted) {
    Memory m(0x1000);
    EHCIChain c{m.data(), m.phys(), 64};
    Ref<FakeChannel> bulk(new FakeChannel(USB_BULK, USB_IN, 512));
    ASSERT_EQ(c.buildData(0, bulk, PID_IN, 0x100000, 0x10000, true), 4u);
    // The controller finished the first qTD, took a short packet of 100 bytes
    // in the second and went on through the rest, leaving their bytes unmoved.
    auto finish = [&](u32 i, u32 left, bool toggleAfter) {
        u8* t = c.memory + 64 * i + TD_TOKEN;
        u32 token = (dma::load(t) & ~(0x7FFF0000u | TOKEN_ACTIVE | TOKEN_TOGGLE)) | left << 16;
        dma::store(t, token | (toggleAfter ? TOKEN_TOGGLE : 0));
    };
    finish(0, 0, false);
    finish(1, 20480 - 100, true);
    // qTD 0 has nothing left and counts 20480; qTD 1 has 20380 left and counts 100. The other two
    // are still active.
    EXPECT_EQ(c.transferred(0, 4), 20480u + 100) << "active qTDs count nothing";
    EXPECT_EQ(c.nextToggle(4), 1) << "the last finished qTD tells the next toggle";
    // These finish with everything left, 20480 of 20480 and 4096 of 4096, so the sum must not move
    // while the toggle now comes from qTD 3.
    finish(2, 20480, true);
    finish(3, 4096, false);
    EXPECT_EQ(c.transferred(0, 4), 20480u + 100);
    EXPECT_EQ(c.nextToggle(4), 0);
}

// The rows also fix the precedence: babble wins over a buffer error, and a named error bit over
// the error counter in bits 10 and 11. A counter still at 3 means no try failed, so the halt is a
// stall; a lower one means that tries were used up by errors.
TEST(EhciTransfer, HaltedTokensMapToResults) {
    struct Case {
        u32 token;
        u8 endpoint, direction;
        int result;
    } cases[] = {
        {TOKEN_HALTED | TOKEN_BABBLE | TOKEN_BUFFER_ERROR, 1, USB_IN, USB_BABBLE},
        {TOKEN_HALTED | TOKEN_MISSED, 1, USB_IN, USB_MISSED_MICROFRAME},
        {TOKEN_HALTED | TOKEN_BUFFER_ERROR, 1, USB_IN, USB_DATA_BUFFER_IN},
        {TOKEN_HALTED | TOKEN_BUFFER_ERROR, 1, USB_OUT, USB_DATA_BUFFER_OUT},
        {TOKEN_HALTED | 3u << 10, 0, USB_IN, USB_STALL_EP0},
        {TOKEN_HALTED | 3u << 10, 2, USB_OUT, USB_STALL},
        {TOKEN_HALTED | 1u << 10, 2, USB_OUT, USB_CONTROLLER_ERROR},
        {TOKEN_HALTED, 2, USB_IN, USB_CONTROLLER_ERROR},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ehciHaltResult(k.token, k.endpoint, k.direction), k.result) << std::hex << k.token;
}

TEST(EhciHandoff, ABiosThatNeverLetsGoIsWaitedForAThousandPolls) {
    FakeRegisters config, ops;
    config.values[0x68] = 0x00010001;  // USBLEGSUP, owned by the BIOS, no next capability
    config.values[0x6C] = 0xE000003F;
    config.biosKeeps = true;
    config.keptAt = 0x68;
    StdIOCapture out;
    // The answer counts the capabilities visited, so it is 1 although the hand-off timed out.
    EXPECT_EQ(ehciHandoff(config, ops, 0x68, 0), 1u);
    std::string text = out.text();
    EXPECT_NE(text.find("BIOS owns controller (bit 16 on)"), std::string::npos);
    EXPECT_NE(text.find("handoff failed (1000 ms timeout)"), std::string::npos) << text;
    EXPECT_EQ(text.find("handoff successfull"), std::string::npos);
    EXPECT_NE(text.find("switch off Legacy Bits"), std::string::npos) << "the controller is used anyway";
    // The low six bits have to go and the upper ones come through.
    EXPECT_EQ(config.values[0x6C], 0xE0000000u);
    EXPECT_TRUE(config.values[0x68] & LEGSUP_OS) << "asked for it";
    u32 polls = 0;
    // Counts writes, not reads: ownership is requested once, and the waiting after that just reads
    // the register.
    for (auto& w : config.writes) polls += w.first == 0x68;
    EXPECT_EQ(polls, 1u);
    EXPECT_EQ(ops.values[USBINTR], 0u);
}

// Bits 0 to 7 of an entry are its ID and bits 8 to 15 the offset of the next one. Offsets 0x40 to
// 0xFF hold 192 / 4 = 48 dwords, so no list without a loop can be longer, and the entry pointing
// at itself stops there.
TEST(EhciHandoff, TheCapabilityWalkIsBounded) {
    struct Case {
        std::map<u32, u32> caps;
        u32 start, seen;
    } cases[] = {
        {{{0x68, 0x00000001}}, 0x68, 1},
        {{{0x40, 0x00005002}, {0x50, 0x00000001}}, 0x40, 2},
        {{{0x40, 0x00004002}}, 0x40, 48},  // points at itself
        {{}, 0x20, 0},                     // inside the standard header
        {{{0x40, 0x00004202}}, 0x40, 1},   // next not dword aligned
        {{{0x40, 0x00000002}}, 0x40, 1},
    };
    for (const Case& k : cases) {
        // New registers for each case, so that writes of one walk cannot reach the next.
        FakeRegisters config, ops;
        config.values = k.caps;
        StdIOCapture out;
        EXPECT_EQ(ehciHandoff(config, ops, k.start, 0), k.seen) << std::hex << k.start;
        EXPECT_EQ(out.text().find("BIOS owns"), std::string::npos);
    }
}
