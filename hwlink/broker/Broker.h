#pragma once
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "QemuLink.h"
#include "UfiStandIn.h"

// Serves the host programs' hardware requests against one QEMU: PCI
// configuration, register windows, I/O ports, interrupt lines and guest RAM
// carved into buffers. Everything a process holds is recorded under its
// process id and released when its last connection closes.
class Broker {
public:
    struct Bar {
        u64 base = 0, size = 0;
        bool io = false;
    };
    struct Function {
        u32 bdf = 0;
        u32 ids = 0;    // vendor | device << 16
        u32 klass = 0;  // class << 16 | subclass << 8 | prog-if
        u8 headerType = 0;
        Bar bars[6];
    };

    Broker(QemuLink& q, u8* ram, u64 ramSize, int ramFd) : qemu(q), ramBase(ram), ramBytes(ramSize), ramFile(ramFd) {}
    // Reads the PCI functions and their BARs (after the BIOS assigned them).
    bool scanPci();
    // QEMU's BIOS hands every EHCI over at once. A stand-in answers the n-th
    // EHCI's legacy-support capability as a BIOS that owns the controller
    // until the OS asks for it, and lets go a few milliseconds later.
    void holdHandoff(u32 ehciIndex);
    // An injected fault: reads of a register of the index-th function of that
    // class show the masked bits as value.
    void injectFault(u32 klass, u32 index, u32 offset, u32 mask, u32 value);
    // A stand-in floppy drive, in description order, for its medium requests.
    void addFloppy(UfiStandIn* drive) { floppies.push_back(drive); }
    // The index-th function of a class; null when none.
    const Function* nth(u32 klass, u32 index) const;
    const std::vector<Function>& functions() const { return pci; }
    // Serves one connection until it closes.
    void serve(int fd, int pid);

private:
    struct Range {
        u64 base, size;
        bool contains(u64 a, u64 n) const { return a >= base && n <= size && a - base <= size - n; }
    };
    struct Owner {
        int connections = 0;
        std::set<u32> pci;
        std::vector<Range> windows;
        std::set<u32> irqs;
        std::map<u32, u64> lastIrqReturn;  // line -> tick of the last raised answer
        std::map<u32, u64> raisesSeen;     // line -> raises of the line answered so far
        std::multiset<u64> buffers;        // physical addresses held (made or opened)
    };
    struct Buffer {
        u64 size;
        std::multiset<int> holders;
    };

    hwlink::Reply handle(int pid, const hwlink::Request& r, const std::vector<u8>& in, std::vector<u8>* out);
    // The requests that take more than a few checks; those that reach QEMU
    // let go of the lock first (g holds it on entry).
    hwlink::Reply pciAccess(Owner& o, const hwlink::Request& r, std::unique_lock<std::mutex>& g);
    hwlink::Reply mmioAccess(const Owner& o, const hwlink::Request& r, std::unique_lock<std::mutex>& g);
    hwlink::Reply ioReserve(int pid, const Owner& o, const hwlink::Request& r);
    hwlink::Reply ioAccess(int pid, const hwlink::Request& r, std::unique_lock<std::mutex>& g);
    hwlink::Reply irqWait(int pid, Owner& o, const hwlink::Request& r, std::unique_lock<std::mutex>& g);
    hwlink::Reply pmemRequest(int pid, Owner& o, const hwlink::Request& r);
    hwlink::Reply memAccess(const Owner& o, const hwlink::Request& r, const std::vector<u8>& in, std::vector<u8>* out,
                            std::unique_lock<std::mutex>& g);
    hwlink::Reply ufiMedium(const hwlink::Request& r, const std::vector<u8>& in, std::vector<u8>* out,
                            std::unique_lock<std::mutex>& g);
    // One register or port access through QEMU: a read when readVerb is given.
    hwlink::Reply access(const char* readVerb, const char* writeVerb, const char* width, u64 address, u64 value);
    void release(int pid);
    const Function* held(const Owner& o, u32 bdf) const;
    bool insideBar(const Owner& o, u64 base, u64 size, bool io) const;
    u64 allocate(u64 size, u64 align);
    void dropHolder(int pid, u64 phys);
    bool pciRead(u32 bdf, u32 offset, u32 width, u32* value);
    bool pciWrite(u32 bdf, u32 offset, u32 width, u32 value);

    QemuLink& qemu;
    u8* ramBase;
    u64 ramBytes;
    int ramFile;
    std::vector<Function> pci;
    std::mutex lock;  // owners and buffers
    std::map<int, Owner> owners;
    std::map<u64, Buffer> buffers;
    std::map<u32, int> portHolders;  // I/O port -> process
    std::mutex pciLock;              // the 0xCF8/0xCFC pair is one access
    struct Handoff {
        u32 eecp = 0;
        bool osAsked = false;
        u64 askedAtUs = 0;
        u32 readsSinceAsked = 0;
    };
    std::map<u32, Handoff> handoffs;  // by function; under lock
    struct Fault {
        u32 mask, value;
    };
    std::vector<UfiStandIn*> floppies;             // set before serving
    std::map<std::pair<bool, u64>, Fault> faults;  // (I/O, address) -> fault; set before serving
    u64 faulted(bool io, u64 address, u64 width, u64 value) const;
    u32 handoffRead(u32 bdf, u32 offset, u32 width, u32 value);
    void handoffWrite(u32 bdf, u32 offset, u32 width, u32 value);
};
