// The kernel device operations on the hardware link, checked against QEMU's
// emulated controllers.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include "hwlink/booted/BootedMachine.h"
#include "hwlink/HwLink.h"
#include "platform/pciheader/PCIHeader.h"
#include "platform/system/IOPort.h"
#include "platform/system/IRQ.h"
#include "platform/system/PMem.h"
#include "platform/system/RegWindow.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "tests/support/BrokerRun.h"

using testsupport::BrokerRun;
using testsupport::HANG_MS;
using testsupport::waitUntil;

namespace {

// The three companions are UHCI functions too, so with the [uhci] section this machine has four.
// The mouse hangs on the standalone one, and that connected device is what UhciRun::open() looks
// for; moving it to another bus would leave open() without a match.
const char* const FULL_MACHINE =
    "[ehci]\nid=ehci\ncompanions=3\n"
    "[ohci]\nid=ohci\n"
    "[uhci]\nid=uhci\n"
    "[usb-mouse]\nid=mouse\nbus=uhci\nport=1\n";

// PCI class code 0x0C is a serial bus and subclass 0x03 is USB; the other three are the
// programming interfaces that tell the controller kinds apart.
constexpr u8 USB = 0x0C, USB_SUB = 0x03, UHCI = 0x00, OHCI = 0x10, EHCI = 0x20;

// Runs fn in a child process with a link of its own; its exit status.
int inChild(const BrokerRun& broker, const std::function<int()>& fn) {
    // _exit skips the destructors of objects inherited from the parent, the broker among them, as
    // well as gtest's exit handlers. Locals of fn are still destroyed when it returns. Callers use
    // 1 for success and 2 for failure, so 100 stands apart as a child that did not exit normally.
    pid_t pid = fork();
    if (pid == 0) {
        HwLink::use(broker.socket());
        _exit(fn());
    }
    // If waitpid fails, st keeps -1, whose low seven bits are not zero. WIFEXITED is then false
    // and the result is 100, not a stale success.
    int st = -1;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

u32 volatileRead(const u8* p) {
    u32 v;
    std::memcpy(&v, const_cast<const u8*>(static_cast<const volatile u8*>(p)), 4);
    return v;
}

void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

// Pieces of a UHCI run: the controller reset, the mouse's port enabled, one
// SETUP TD (GET_DESCRIPTOR) that every frame points at.
struct UhciRun {
    Ref<PCISpace> space;
    u32 io = 0;
    u8 line = 0;
    // The controller reads both by physical address, so they are members and outlive start(). The
    // td page holds the descriptor at offset 0 and the setup packet at offset 64.
    Ref<PMem> frames, td;

    // On success the function stays held in space and its 0x20 ports stay reserved, which start()
    // relies on. On failure nothing is held: seen lets go of its functions on return.
    bool open() {
        // The piix3 controller carries the mouse: the one with a device connected.
        // Every function looked at stays held, so that the next claim moves on.
        std::vector<Ref<PCISpace>> seen;
        while (Ref<PCISpace> s = PCISpace::create(USB, USB_SUB, UHCI)) {
            seen.push_back(s);
            Ref<PCIType0Header> h = PCIHeader::create(s)->type0();
            io = h->barAddress(4);
            line = h->interruptLine();
            // Bit 0 of the first port register is the connect status. The reservation has to come
            // first in the condition: an unreserved port reads as 0xFFFF, which would look like a
            // connected device.
            if (IOPort::res(io, true, 0x20) && (IOPort::in16(io + 0x10) & 1)) {
                space = s;
                return true;
            }
            IOPort::unres(io, 0x20);
        }
        return false;
    }

    // Needs a successful open(). The order matters: halt, controller reset, port reset, then the
    // schedule in memory, then the registers that point at it, and the run bit last. False means
    // that the port did not enable or that no memory was had.
    bool start(bool interrupts) {
        IOPort::out16(io, 0);
        // Status bit 5 is HCHalted. The controller is reset after it has stopped, so no frame is
        // in progress then.
        waitUntil([&] { return (IOPort::in16(io + 2) & 0x20) != 0; }, HANG_MS, 1);
        IOPort::out16(io, 2);
        // HCRESET (bit 1) is cleared by the controller itself when the reset is complete.
        waitUntil([&] { return !(IOPort::in16(io) & 2); }, HANG_MS, 1);
        // Bit 9 drives reset on the port. USB asks for at least 50 ms of it on a root port, hence
        // the 60 ms, and afterwards the device answers at address 0.
        IOPort::out16(io + 0x10, 0x200);
        Thd::sleep(60);
        IOPort::out16(io + 0x10, 0);
        Thd::sleep(5);
        // 0x0E is bits 1, 2 and 3: writing ones to 1 and 3 clears the connect and enable change
        // flags, and bit 2 enables the port.
        IOPort::out16(io + 0x10, 0x0E);
        Thd::sleep(5);
        if (!(IOPort::in16(io + 0x10) & 4)) return false;
        // The frame list has 1024 entries of 4 bytes, exactly one page, and its base register
        // takes an address aligned to 4096.
        frames = PMem::create(4096, false, 4096);
        td = PMem::create(4096, false, 4096);
        if (!frames || !td) return false;
        u32 t = td->physical();
        put32(td->data() + 0, 1);                                     // link: terminate
        put32(td->data() + 4, (3u << 27) | (1u << 24) | (1u << 23));  // 3 errors, IOC, active
        // The length field holds the byte count less one, so 7 stands for 8 bytes. 0x2D is the
        // SETUP packet ID; with address and endpoint 0 the whole word is 0xE0002D.
        put32(td->data() + 8, (7u << 21) | 0x2D);                     // 8 bytes SETUP to 0:0
        put32(td->data() + 12, t + 64);
        // Device-to-host, request 6 (GET_DESCRIPTOR), value 0x0100 in little-endian order for the
        // device descriptor, index 0, length 8. Just the SETUP stage is run; no data or status
        // stage follows.
        const u8 setup[8] = {0x80, 6, 0, 1, 0, 0, 8, 0};
        std::memcpy(td->data() + 64, setup, 8);
        // The page-aligned address leaves the low bits clear: bit 0 clear makes the entry valid,
        // and bit 1 clear makes it a TD, not a queue head.
        for (u32 i = 0; i < 1024; ++i) put32(frames->data() + 4 * i, t);
        IOPort::out32(io + 8, frames->physical());
        IOPort::out16(io + 6, 0);
        // Status bits are cleared by writing ones. Without this, a flag left over from before
        // could be taken for the TD's completion.
        IOPort::out16(io + 2, 0x3F);
        // Bit 2 enables the interrupt on complete, which the TD asks for with its IOC bit. With 0
        // the TD still finishes, but completion has to be polled through tdStatus().
        IOPort::out16(io + 4, interrupts ? 4 : 0);
        // 0xC1 is run (bit 0), configure flag (bit 6) and 64-byte maximum packet (bit 7). From
        // this write on the controller walks the frame list.
        IOPort::out16(io, 0xC1);
        return true;
    }

    u32 tdStatus() const { return volatileRead(td->data() + 4); }
    // Waits until the controller has moved on two frames (FRNUM), so that no
    // frame that still pointed at the TD is being worked on.
    void passFrames() const {
        u16 first = IOPort::in16(io + 6);
        // FRNUM counts in 11 bits, and the mask keeps the difference right across the wrap: from
        // 0x7FF to 0x001 it gives 2. Call this after rewriting the frame list, as it waits on the
        // counter alone.
        waitUntil([&] { return ((IOPort::in16(io + 6) - first) & 0x7FF) >= 2; }, HANG_MS, 1);
    }
};

}  // namespace

TEST(HwLink, PciFunctionsRegistersAndBounds) {
    BrokerRun broker(FULL_MACHINE);
    ASSERT_TRUE(broker.ready()) << broker.error();
    EXPECT_GE(Sys::info(Sys::INFO_IRQ_LINES), 16u);

    Ref<PCISpace> ehci = PCISpace::create(USB, USB_SUB, EHCI);
    ASSERT_TRUE(ehci);
    // The first claim is still held in ehci, so a second search has no other EHCI to move on to
    // and comes back empty.
    EXPECT_FALSE(PCISpace::create(USB, USB_SUB, EHCI)) << "one EHCI in the machine";
    Ref<PCIType0Header> eh = PCIHeader::create(ehci)->type0();
    ASSERT_TRUE(eh);
    EXPECT_EQ(ehci->vendorId(), 0x8086);
    EXPECT_FALSE(eh->barIsIo(0));
    EXPECT_NE(eh->barAddress(0), 0u);
    EXPECT_GT(eh->interruptLine(), 0);
    EXPECT_LT(eh->interruptLine(), 16);

    // EHCI capability registers.
    Ref<RegWindow> regs = VMem::map(eh->barAddress(0), 128, true);
    ASSERT_TRUE(regs);
    EXPECT_EQ(regs->read8(0), 0x20) << "CAPLENGTH";
    EXPECT_EQ(regs->read16(2), 0x0100) << "HCIVERSION";
    u32 hcs = regs->read32(4), hcc = regs->read32(8);
    EXPECT_EQ(hcs & 0xF, 6u) << "six ports";
    // HCCPARAMS bits 8 to 15 give the offset of the extended capability in PCI configuration
    // space. Offsets below 0x40 belong to the standard header, so a smaller value would point at
    // no capability.
    u32 eecp = (hcc >> 8) & 0xFF;
    ASSERT_GE(eecp, 0x40u);
    EXPECT_EQ(ehci->read32(eecp) & 0xFF, 1u) << "USBLEGSUP capability";
    // Outside the window, misaligned, outside the BAR: never made.
    EXPECT_EQ(regs->read32(128), 0xFFFFFFFFu);
    EXPECT_EQ(regs->read32(2), 0xFFFFFFFFu);
    EXPECT_FALSE(VMem::map(eh->barAddress(0) + 0x1000, 128, true));
    // The BIOS's BARs stay.
    ehci->write32(0x10, 0);
    // The write of 0 leaves no trace: the register still reads the value the header had.
    EXPECT_EQ(ehci->read32(0x10), eh->bar(0));

    // Four UHCI functions (three companions and the piix3), each with ports in BAR 4.
    std::vector<Ref<PCISpace>> uhcis;
    while (Ref<PCISpace> u = PCISpace::create(USB, USB_SUB, UHCI)) uhcis.push_back(u);
    ASSERT_EQ(uhcis.size(), 4u);
    for (const Ref<PCISpace>& u : uhcis) {
        Ref<PCIType0Header> h = PCIHeader::create(u)->type0();
        ASSERT_TRUE(h->barIsIo(4));
        u32 io = h->barAddress(4);
        EXPECT_GT(h->interruptLine(), 0);
        EXPECT_EQ(IOPort::in16(io + 0x10), 0xFFFF) << "not reserved yet";
        // 0x20 ports cover offsets 0x00 to 0x1F, so the read at io + 0x20 below is the first one
        // outside.
        ASSERT_TRUE(IOPort::res(io, true, 0x20));
        EXPECT_TRUE(IOPort::in16(io + 0x10) & 0x80) << "PORTSC bit 7 reads 1";
        EXPECT_TRUE(IOPort::in16(io + 0x12) & 0x80);
        EXPECT_EQ(IOPort::in16(io + 0x20), 0xFFFF) << "past the reservation";
    }
    EXPECT_FALSE(IOPort::res(0x60, true, 1)) << "no PCI function of ours decodes the keyboard port";

    // OHCI operational registers.
    EXPECT_FALSE(VMem::map(0xFEBFF000, 128, true)) << "not held yet";
    Ref<PCISpace> ohci = PCISpace::create(USB, USB_SUB, OHCI);
    ASSERT_TRUE(ohci);
    Ref<PCIType0Header> oh = PCIHeader::create(ohci)->type0();
    Ref<RegWindow> oregs = VMem::map(oh->barAddress(0), 128, true, false);
    ASSERT_TRUE(oregs);
    EXPECT_EQ(oregs->read32(0) & 0xFF, 0x10u) << "HcRevision 1.0";
    EXPECT_GE(oregs->read32(0x48) & 0xFF, 1u) << "root ports";

    // Another process is refused the ports this one holds, and gets them once freed.
    u32 io0 = PCIHeader::create(uhcis[0])->type0()->barAddress(4);
    // The child gets a UHCI function although the parent holds all four, so functions are
    // exclusive within a process and ports between processes. The result 2 therefore turns to 1
    // once the parent gives up the ports.
    auto claimFirstUhci = [io0] {
        Ref<PCISpace> u = PCISpace::create(USB, USB_SUB, UHCI);
        return u && IOPort::res(io0, true, 0x20) ? 1 : 2;
    };
    EXPECT_EQ(inChild(broker, claimFirstUhci), 2);
    IOPort::unres(io0, 0x20);
    EXPECT_EQ(inChild(broker, claimFirstUhci), 1);
    EXPECT_TRUE(IOPort::res(io0, true, 0x20)) << "the child's ports went with it";
}

TEST(HwLink, PhysicalMemoryIsGuestRam) {
    BrokerRun broker("[uhci]\nid=uhci\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    HwLink* link = HwLink::get();
    ASSERT_TRUE(link);
    // Three pages, each with its own use below: the first is shared with a child, the second is
    // read by QEMU, the third is written by QEMU.
    Ref<PMem> m = PMem::create(0x3000, false, 0x1000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->physical() % 0x1000, 0u);
    EXPECT_GE(m->physical(), 0x100000u) << "the first MiB is left out";
    EXPECT_LE(m->physical() + 0x3000ull, link->ramSize() - 0x100000) << "and the top MiB";
    Ref<PMem> aligned = PMem::create(100, false, 0x10000);
    ASSERT_TRUE(aligned);
    EXPECT_EQ(aligned->physical() % 0x10000, 0u);
    EXPECT_EQ(PMem::hostPointer(m->physical() + 0x10, 4), m->data() + 0x10);

    // Ours to QEMU: QEMU's own memory read sees the bytes.
    for (u32 i = 0; i < 256; ++i) m->data()[0x1000 + i] = u8(i * 7);
    // For a read the second field is 0, as no payload goes along, and the fourth is the number of
    // bytes wanted. The write further down has its payload length in the second field and 0 in the
    // fourth.
    hwlink::Request rd{hwlink::OP_MEM_READ, 0, m->physical() + 0x1000ull, 256, 0, 0};
    hwlink::Reply rep{};
    std::vector<u8> got;
    ASSERT_TRUE(link->call(rd, &rep, nullptr, &got));
    ASSERT_EQ(rep.status, 0);
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(std::memcmp(got.data(), m->data() + 0x1000, 256), 0);
    // QEMU to ours.
    const char text[] = "written by QEMU";
    // sizeof counts the terminating zero, 16 bytes in all, so the string comparison finds its end
    // in the buffer.
    hwlink::Request wr{hwlink::OP_MEM_WRITE, sizeof text, m->physical() + 0x2000ull, 0, 0, 0};
    ASSERT_TRUE(link->call(wr, &rep, text));
    EXPECT_EQ(rep.status, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(m->data() + 0x2000), text);
    // Memory the process does not hold is refused: the BIOS's, and past its buffer.
    for (u64 at : {u64(0x7C00), u64(m->physical()) + 0x3000 - 8}) {
        // The second address starts 8 bytes before the buffer's end and asks for 16. Half of the
        // range is held, yet the request as a whole is refused.
        hwlink::Request bad{hwlink::OP_MEM_READ, 0, at, 16, 0, 0};
        link->call(bad, &rep, nullptr, &got);
        EXPECT_EQ(rep.status, hwlink::STATUS_REFUSED) << std::hex << at;
    }

    // A buffer shared by its handle: the other process writes, we read.
    u32 handle = m->handle();
    EXPECT_EQ(inChild(broker,
                      [handle] {
                          Ref<PMem> o = PMem::open(handle);
                          if (!o || o->size() < 0x3000) return 2;
                          // 14 characters and the terminating zero, which the parent's string
                          // comparison needs.
                          std::memcpy(o->data(), "from the child", 15);
                          return 1;
                      }),
              1);
    EXPECT_STREQ(reinterpret_cast<const char*>(m->data()), "from the child");

    // A process that ends releases its buffers.
    int pipeFd[2];
    // The child's address comes back through a pipe because an exit status carries just 8 bits.
    ASSERT_EQ(pipe(pipeFd), 0);
    EXPECT_EQ(inChild(broker,
                      [&] {
                          Ref<PMem> c = PMem::create(0x1000, false, 0x1000);
                          u32 p = c ? c->physical() : 0;
                          (void)!write(pipeFd[1], &p, 4);
                          return c ? 1 : 2;
                      }),
              1);
    u32 childPhys = 0;
    ASSERT_EQ(read(pipeFd[0], &childPhys, 4), 4);
    close(pipeFd[0]);
    close(pipeFd[1]);
    EXPECT_NE(childPhys, 0u);
    EXPECT_FALSE(PMem::open(childPhys)) << "freed when its process ended";
    // 0x8000000 is 128 MiB. A request that cannot be met gives an empty reference, which callers
    // have to check before use.
    EXPECT_FALSE(PMem::create(0x8000000, false, 0x1000)) << "more than guest RAM";
}

TEST(HwLink, UhciWalksAFrameListAndItsTdCompletes) {
    BrokerRun broker("[uhci]\nid=uhci\n[usb-mouse]\nid=mouse\nbus=uhci\nport=1\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    // Polling, as with no interrupt lines.
    {
        // The inner scope releases the function before the next open(). While it was held, that
        // search would pass over the controller with the mouse and find none.
        UhciRun u;
        ASSERT_TRUE(u.open());
        ASSERT_TRUE(u.start(false));
        waitUntil([&] { return !(u.tdStatus() & (1u << 23)); }, HANG_MS, 1);
        u32 st = u.tdStatus();
        EXPECT_FALSE(st & (1u << 23)) << "the TD is done";
        // 0x7E0000 covers bits 17 to 22: bit stuffing, CRC or timeout, NAK, babble, data buffer
        // and stall.
        EXPECT_EQ(st & 0x7E0000, 0u) << "without error bits";
        // The actual length is also stored less one, so 7 means that all 8 bytes went out.
        EXPECT_EQ(st & 0x7FF, 7u) << "8 bytes sent";
    }
    // With its interrupt line.
    UhciRun u;
    ASSERT_TRUE(u.open());
    Ref<IRQ> irq = IRQ::res(u.line, true);
    ASSERT_TRUE(irq);
    ASSERT_TRUE(u.start(true));
    ASSERT_TRUE(irq->wait(HANG_MS));
    EXPECT_FALSE(u.tdStatus() & (1u << 23));
    EXPECT_TRUE(IOPort::in16(u.io + 2) & 1) << "USBINT";
    EXPECT_TRUE(irq->wait(HANG_MS)) << "still raised: a level";
    u64 t0 = Sys::info(Sys::INFO_TICK);
    // The line stays high, so no wait has to last for a new interrupt; what spaces them is the
    // pacing of wait() itself. Twenty waits are sure of 19 full gaps, as the first may return at
    // once.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(irq->wait(HANG_MS));
    EXPECT_GE(Sys::info(Sys::INFO_TICK) - t0, 19u) << "at most once a millisecond";
    // A done TD with IOC interrupts again in every frame that reaches it: take it out first.
    for (u32 i = 0; i < 1024; ++i) put32(u.frames->data() + 4 * i, 1);
    u.passFrames();
    // Writing a one to bit 0 clears USBINT, which lowers the line. Done before the TD was out of
    // the schedule, the next frame would set it again.
    IOPort::out16(u.io + 2, 1);
    EXPECT_FALSE(irq->wait(50)) << "lowered once acknowledged";
}

TEST(HwLink, TwoControllersOnOneLineBothGetTheirInterrupts) {
    BrokerRun broker(FULL_MACHINE);
    ASSERT_TRUE(broker.ready()) << broker.error();
    UhciRun u;
    ASSERT_TRUE(u.open());
    Ref<PCISpace> ohci = PCISpace::create(USB, USB_SUB, OHCI);
    ASSERT_TRUE(ohci);
    Ref<PCIType0Header> oh = PCIHeader::create(ohci)->type0();
    // The rest of the test depends on a shared line: with separate ones the OHCI could not mask
    // the UHCI's interrupt.
    ASSERT_EQ(oh->interruptLine(), u.line) << "the OHCI and the piix3 UHCI share a line";
    Ref<RegWindow> o = VMem::map(oh->barAddress(0), 128, true, false);
    ASSERT_TRUE(o);
    Ref<IRQ> irq = IRQ::res(u.line, true);
    ASSERT_TRUE(irq);

    // Another process holds the same line and sees it raised too.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // inChild() would wait for the child's end, but this child has to be waiting on the line while
    // the parent goes on to raise it.
    pid_t child = fork();
    if (child == 0) {
        HwLink::use(broker.socket());
        Ref<IRQ> mine = IRQ::res(u.line, true);
        // Reported before the wait starts, so that the parent raises the line once the child holds
        // it.
        char c = mine ? 'r' : 'x';
        (void)!write(ready[1], &c, 1);
        _exit(mine && mine->wait(HANG_MS) ? 1 : 2);
    }
    // With the parent's copy of the write end closed, the read below ends at once if the child
    // dies without a word.
    close(ready[1]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_EQ(c, 'r');

    // The OHCI raises the line (start of frame, every millisecond once operational).
    Ref<PMem> hcca = PMem::create(256, false, 256);
    ASSERT_TRUE(hcca);
    o->write32(0x18, hcca->physical());
    // 0x80 in HcControl selects the operational state, which starts the frames. The HCCA address
    // is set before it, because the controller writes there in each frame.
    o->write32(0x04, 0x80);
    o->write32(0x0C, 0x7F);
    // Bit 31 is the master enable and bit 2 the start of frame; neither raises the line without
    // the other.
    o->write32(0x10, 0x80000004);
    ASSERT_TRUE(irq->wait(HANG_MS));
    EXPECT_TRUE(o->read32(0x0C) & 4);
    // The UHCI completes a TD while the line is already high: no new edge.
    ASSERT_TRUE(u.start(true));
    waitUntil([&] { return !(u.tdStatus() & (1u << 23)); }, HANG_MS, 1);
    ASSERT_TRUE(IOPort::in16(u.io + 2) & 1);
    // The OHCI is served and quiet: the UHCI still holds the line, and its interrupt is seen.
    o->write32(0x14, 0x80000000);
    o->write32(0x0C, 0x7F);
    EXPECT_TRUE(irq->wait(HANG_MS)) << "the UHCI's interrupt was lost";
    for (u32 i = 0; i < 1024; ++i) put32(u.frames->data() + 4 * i, 1);
    u.passFrames();
    IOPort::out16(u.io + 2, 1);
    EXPECT_FALSE(irq->wait(50));
    int st = -1;
    waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << "the other holder saw the line raised";
}

TEST(HwLink, MonitorHotPlugsADevice) {
    BrokerRun broker("[ehci]\nid=ehci\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    std::string image = broker.folder().file("hot.img");
    ASSERT_TRUE(testsupport::makeSparseFile(image, 8 << 20));
    Ref<PCISpace> ehci = PCISpace::create(USB, USB_SUB, EHCI);
    ASSERT_TRUE(ehci);
    Ref<RegWindow> regs = VMem::map(PCIHeader::create(ehci)->type0()->barAddress(0), 128, true);
    ASSERT_TRUE(regs);
    // Port registers start at 0x44 of the operational registers, which follow the capability
    // registers. For port 3 that is 0x20 + 0x44 + 8 = 0x6C.
    u32 portsc = regs->read8(0) + 0x44 + 4 * 2;
    EXPECT_FALSE(regs->read32(portsc) & 1) << "port 3 empty";
    HwLink* link = HwLink::get();
    std::string answer;
    // The block node comes first, since device_add names it as the stick's drive.
    ASSERT_TRUE(
        link->qmp("{\"execute\":\"blockdev-add\",\"arguments\":{\"driver\":\"raw\",\"node-name\":\"hot\","
                  "\"file\":{\"driver\":\"file\",\"filename\":\"" +
                      image + "\"}}}",
                  &answer))
        << answer;
    ASSERT_TRUE(
        link->qmp("{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-storage\","
                  "\"bus\":\"ehci.0\",\"drive\":\"hot\",\"id\":\"stick\",\"port\":\"3\"}}",
                  &answer))
        << answer;
    EXPECT_EQ(regs->read32(portsc) & 3, 3u) << "connected, with its change bit";
    ASSERT_TRUE(link->qmp("{\"execute\":\"device_del\",\"arguments\":{\"id\":\"stick\"}}", &answer)) << answer;
    // Polled, unlike the plug: an accepted device_del is a request, and the port may clear later.
    EXPECT_TRUE(waitUntil([&] { return !(regs->read32(portsc) & 1); }, HANG_MS, 5)) << "gone again";
    EXPECT_FALSE(link->qmp("{\"execute\":\"quit\"}", &answer)) << "only the test commands pass";
    EXPECT_FALSE(
        link->qmp("{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":\"info\"}}", &answer));
    EXPECT_TRUE(link->qmp("{\"execute\":\"query-status\"}", &answer)) << "QEMU still runs";
}

TEST(HwLink, AMissingQemuIsNamed) {
    // Set just around the broker's construction, so that the other tests in this process start the
    // usual QEMU.
    setenv("VELNAR_QEMU", "/nonexistent/qemu-system-x86_64", 1);
    BrokerRun broker("[ehci]\nid=ehci\n");
    unsetenv("VELNAR_QEMU");
    EXPECT_FALSE(broker.ready());
    EXPECT_NE(broker.error().find("qemu-system-x86"), std::string::npos) << broker.error();
    EXPECT_EQ(Sys::info(Sys::INFO_IRQ_LINES), 0u) << "no link, no lines";
    EXPECT_FALSE(PCISpace::create(USB, USB_SUB, EHCI));
}

TEST(HwLink, ABiosThatHoldsTheHandoffUntilAsked) {
    BrokerRun broker("[ehci]\nid=plain\n[ehci]\nid=held\nbiosowned=1\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    // Claims come in the order of the description, so the first EHCI is the plain one. Swapping
    // the sections would swap the two names.
    Ref<PCISpace> plain = PCISpace::create(USB, USB_SUB, EHCI), held = PCISpace::create(USB, USB_SUB, EHCI);
    ASSERT_TRUE(plain && held);
    u32 eecp = 0;
    {
        Ref<RegWindow> regs = VMem::map(PCIHeader::create(held)->type0()->barAddress(0), 128, true);
        ASSERT_TRUE(regs);
        eecp = (regs->read32(8) >> 8) & 0xFF;
    }
    ASSERT_GE(eecp, 0x40u);
    // 0x1010000 joins bit 16, owned by the BIOS, and bit 24, owned by the operating system. The
    // handoff takes the pair from 0x10000 to 0x1000000.
    EXPECT_EQ(plain->read32(eecp) & 0x1010000, 0u) << "QEMU's own: nobody owns it";
    u32 v = held->read32(eecp);
    EXPECT_EQ(v & 0x1010000, 0x10000u) << "the BIOS owns it";
    held->write32(eecp, v | 0x1000000);
    u32 polls = 0;
    // The comma expression counts a poll and yields false when the handoff is not yet seen, so a
    // count above 0 proves that a read still showed the old state.
    waitUntil([&] { return (held->read32(eecp) & 0x1010000) == 0x1000000 || (++polls, false); }, HANG_MS, 1);
    EXPECT_EQ(held->read32(eecp) & 0x1010000, 0x1000000u) << "handed over";
    EXPECT_GT(polls, 0u) << "not at once";
}

TEST(HwLink, BrokerAndQemuEndWithTheirStarter) {
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    pid_t starter = fork();
    if (starter == 0) {
        BrokerRun broker("[uhci]\nid=uhci\n");
        int b = broker.ready() ? broker.pid() : -1, q = -1;
        // The kernel lists a task's children as process IDs in this file; atoi takes the first,
        // which is QEMU.
        std::string children =
            testsupport::readFile("/proc/" + std::to_string(b) + "/task/" + std::to_string(b) + "/children");
        q = children.empty() ? -1 : std::atoi(children.c_str());
        (void)!write(pids[1], &b, sizeof b);
        (void)!write(pids[1], &q, sizeof q);
        _exit(0);  // no clean-up: the broker must see its starter end
    }
    close(pids[1]);
    int b = -1, q = -1;
    ASSERT_EQ(read(pids[0], &b, sizeof b), ssize_t(sizeof b));
    ASSERT_EQ(read(pids[0], &q, sizeof q), ssize_t(sizeof q));
    close(pids[0]);
    waitpid(starter, nullptr, 0);
    // The IDs are -1 when the start failed. Stopping here matters for the clean-up at the end too,
    // as kill with -1 would signal all processes the user may reach.
    ASSERT_GT(b, 0);
    ASSERT_GT(q, 0);
    auto gone = [](int pid) {
        std::string st = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
        // An ended process that nobody has reaped keeps its stat entry with state Z after the name
        // in parentheses, so it counts as gone.
        return st.empty() || st.find(") Z") != std::string::npos;
    };
    waitUntil([&] { return gone(b) && gone(q); });
    EXPECT_TRUE(gone(b)) << "the broker outlived its starter";
    EXPECT_TRUE(gone(q)) << "QEMU outlived its broker";
    for (int pid : {q, b})
        if (!gone(pid)) kill(pid, SIGKILL);
}

TEST(HwLink, MonitorChangesTheMediumOfARemovableStick) {
    // Declared before the broker and so destroyed after it: the images stay in place while QEMU
    // may have them open.
    testsupport::TempDir images;
    std::string first = images.file("first.img"), second = images.file("second.img");
    ASSERT_TRUE(testsupport::makeSparseFile(first, 4 << 20));
    ASSERT_TRUE(testsupport::makeSparseFile(second, 8 << 20));
    BrokerRun broker("[ehci]\nid=ehci\n[usb-storage]\nid=stick\nbus=ehci\nport=1\nremovable=1\nimage=" + first + "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    HwLink* link = HwLink::get();
    std::string answer;
    ASSERT_TRUE(link->qmp("{\"execute\":\"query-block\"}", &answer)) << answer;
    EXPECT_NE(answer.find("first.img"), std::string::npos);
    // The drive is addressed as the device's id with drv- in front, here drv-stick.
    ASSERT_TRUE(
        link->qmp("{\"execute\":\"blockdev-change-medium\",\"arguments\":{\"device\":\"drv-stick\","
                  "\"filename\":\"" +
                      second + "\",\"format\":\"raw\"}}",
                  &answer))
        << answer;
    ASSERT_TRUE(link->qmp("{\"execute\":\"query-block\"}", &answer));
    EXPECT_NE(answer.find("second.img"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("first.img"), std::string::npos);
    ASSERT_TRUE(link->qmp("{\"execute\":\"eject\",\"arguments\":{\"device\":\"drv-stick\",\"force\":true}}", &answer))
        << answer;
}

TEST(HwLink, InjectedFaultsShowInRegisterReads) {
    // A fault replaces the masked bits of what a register read returns. The first makes bit 1 at
    // offset 0 read as 1, the second makes bit 12 at 0x24 read as 0.
    BrokerRun broker(
        "[ehci]\nid=e\ncompanions=1\n[uhci]\nid=u\n"
        "[fault]\ncontroller=u\noffset=0x00\nmask=0x2\nvalue=0x2\n"
        "[fault]\ncontroller=e\noffset=0x24\nmask=0x1000\nvalue=0x0\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    // The piix3 UHCI comes after the EHCI's companion: its reset never completes.
    Ref<PCISpace> companion = PCISpace::create(USB, USB_SUB, UHCI), uhci = PCISpace::create(USB, USB_SUB, UHCI);
    ASSERT_TRUE(companion && uhci);
    u32 io = PCIHeader::create(uhci)->type0()->barAddress(4),
        cio = PCIHeader::create(companion)->type0()->barAddress(4);
    ASSERT_TRUE(IOPort::res(io, true, 0x20) && IOPort::res(cio, true, 0x20));
    IOPort::out16(io, 0);
    IOPort::out16(cio, 0);
    EXPECT_EQ(IOPort::in16(io) & 2, 2u) << "HCRESET reads stuck";
    EXPECT_EQ(IOPort::in16(cio) & 2, 0u) << "the companion is not affected";
    // The EHCI never reports itself halted (USBSTS bit 12 at operational offset 4).
    Ref<PCISpace> ehci = PCISpace::create(USB, USB_SUB, EHCI);
    Ref<RegWindow> regs = VMem::map(PCIHeader::create(ehci)->type0()->barAddress(0), 128, true);
    ASSERT_TRUE(regs);
    // Clearing the run bit makes an EHCI halt within 2 ms, so after 5 ms a halted bit of 0 comes
    // from the fault and not from a controller still running.
    regs->write32(0x20, regs->read32(0x20) & ~1u);
    Thd::sleep(5);
    EXPECT_EQ(regs->read32(0x24) & 0x1000, 0u);
}

TEST(HwLink, TheBootedStartBringsUpTheMachine) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("machine.ini"), "[machine]\nhwmask=0x100000\n[ohci]\nid=ohci\n"));
    setenv("VELNAR_MACHINE", dir.file("machine.ini").c_str(), 1);
    std::string error;
    // Kept in a variable and checked with EXPECT, so that a failed start still reaches stop() and
    // unsetenv below and does not spill over into later tests.
    bool up = BootedMachine::start(&error);
    EXPECT_TRUE(up) << error;
    EXPECT_TRUE(BootedMachine::isBooted());
    EXPECT_EQ(Sys::info(Sys::INFO_HOSTED), 0u);
    EXPECT_EQ(Sys::info(Sys::INFO_IRQ_LINES), 24u);
    EXPECT_EQ(Sys::info(Sys::INFO_HW_SKIP_MASK), 0x100000u) << "no interrupt lines: the polling path";
    // The claim is a temporary that ends with this statement, so no function is held when stop()
    // takes the link down.
    EXPECT_TRUE(PCISpace::create(USB, USB_SUB, OHCI)) << "the description's controller";
    BootedMachine::stop();
    unsetenv("VELNAR_MACHINE");
    EXPECT_EQ(Sys::info(Sys::INFO_IRQ_LINES), 0u) << "the link is gone";
    EXPECT_EQ(Sys::info(Sys::INFO_HOSTED), 1u);
    EXPECT_EQ(Sys::info(Sys::INFO_HW_SKIP_MASK), 0u);
}
