// Round trips through the hardware link: register reads of an EHCI, port
// reads of a UHCI and PCI configuration reads, each for about two seconds,
// from one thread and from four at once. VELNAR_HWLINK names the broker.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>
#include "platform/pciheader/PCIHeader.h"
#include "platform/system/IOPort.h"
#include "platform/system/PMem.h"
#include "platform/system/RegWindow.h"

namespace {

// Gives the combined rate of all the threads, not the rate of one. They share the one access
// object, so it must bear being called from several threads at once.
double perSecond(unsigned threads, const std::function<void()>& access) {
    std::atomic<u64> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    auto t0 = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            // Counted locally and added to the shared total once at the end, so that the threads
            // do not contend for one counter while they are measured.
            u64 n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                access();
                ++n;
            }
            done += n;
        });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    // Joined before the clock and the total are read: a thread adds its count only after its last
    // access, and the time that access takes past the two seconds belongs in the divisor.
    for (std::thread& t : pool) t.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return double(done.load()) / s;
}

}  // namespace

int main() {
    Ref<PCISpace> ehci = PCISpace::create(0x0C, 0x03, 0x20);
    Ref<PCISpace> uhci = PCISpace::create(0x0C, 0x03, 0x00);
    if (!ehci || !uhci) {
        std::fprintf(stderr, "hwlinkbench: no link, or the machine lacks an EHCI and a UHCI\n");
        return 1;
    }
    Ref<RegWindow> regs = VMem::map(PCIHeader::create(ehci)->type0()->barAddress(0), 128, true);
    u32 io = PCIHeader::create(uhci)->type0()->barAddress(4);
    if (!regs || !IOPort::res(io, true, 0x20)) {
        std::fprintf(stderr, "hwlinkbench: registers refused\n");
        return 1;
    }
    // Each perSecond call joins its threads before it returns, so the three kinds never overlap;
    // six runs of two seconds make about twelve.
    for (unsigned threads : {1u, 4u}) {
        std::printf("%u thread(s): EHCI register reads %.0f/s, UHCI port reads %.0f/s, PCI reads %.0f/s\n", threads,
                    perSecond(threads, [&] { regs->read32(4); }), perSecond(threads, [&] { IOPort::in16(io + 2); }),
                    perSecond(threads, [&] { ehci->read32(0); }));
    }
    return 0;
}
