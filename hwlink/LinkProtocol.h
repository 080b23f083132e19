#pragma once
#include "platform/system/Types.h"

// The requests a process sends to the hardware broker over its Unix socket,
// and the broker's replies. Every frame is a fixed header followed by
// `length` payload bytes; all numbers are in host order (both ends are on the
// same machine).
namespace hwlink {

enum Op : u32 {
    OP_HELLO = 1,    // reply: v0 = guest RAM size; the RAM file's descriptor comes along
    OP_PCI_CLAIM,    // a = class << 16 | subclass << 8 | prog-if; reply v0 = bus/device/function
    OP_PCI_RELEASE,  // a = bus/device/function
    OP_PCI_READ,     // a = function, b = offset, c = width in bytes; reply v0
    OP_PCI_WRITE,    // a = function, b = offset, c = width, d = value
    OP_MMIO_MAP,     // a = physical address, b = size
    OP_MMIO_UNMAP,   // a = physical address
    OP_MMIO_READ,    // a = address, c = width; reply v0
    OP_MMIO_WRITE,   // a = address, c = width, d = value
    OP_IO_RESERVE,   // a = first port, b = count
    OP_IO_RELEASE,   // a = first port, b = count
    OP_IO_IN,        // a = port, c = width; reply v0
    OP_IO_OUT,       // a = port, c = width, d = value
    OP_IRQ_RESERVE,  // a = line
    OP_IRQ_RELEASE,  // a = line
    OP_IRQ_WAIT,     // a = line, b = time-out in ms; status 0 raised, STATUS_TIMEOUT not
    OP_PMEM_ALLOC,   // a = size, b = alignment; reply v0 = physical address, v1 = size
    OP_PMEM_OPEN,    // a = handle; reply v0 = physical address, v1 = size
    OP_PMEM_FREE,    // a = physical address
    OP_MEM_READ,     // a = physical address, b = length; reply payload
    OP_MEM_WRITE,    // a = physical address, payload = bytes
    OP_QMP,          // payload = one QMP command (JSON); reply payload = its answer
    OP_INFO,         // reply v0 = interrupt lines
    OP_UFI_MEDIUM,   // a = stand-in floppy drive (description order), b = 1 write-protected;
                     // payload = image file (none: the medium out); reply payload = the error
};

enum Status : s32 {
    STATUS_OK = 0,
    STATUS_TIMEOUT = 1,
    STATUS_REFUSED = -1,  // outside what the process holds, or taken by another
    STATUS_NOT_FOUND = -2,
    STATUS_BAD_REQUEST = -3,
    STATUS_LINK_DOWN = -4,  // QEMU is gone
};

struct Request {
    u32 op;
    u32 length;
    u64 a, b, c, d;
};

struct Reply {
    s32 status;
    u32 length;
    u64 v0, v1;
};

// Payloads are bounded so that a bad peer cannot make either side allocate much.
constexpr u32 MAX_PAYLOAD = 1u << 20;
// The interrupt inputs of the emulated I/O APIC.
constexpr u32 IRQ_LINES = 24;
// Memory the allocator leaves out at each end of guest RAM: the first MiB holds
// the BIOS's data and the top MiB the schedules it leaves running.
constexpr u64 RESERVED_LOW = 0x100000;
constexpr u64 RESERVED_HIGH = 0x100000;

inline u32 pciFunction(u32 bus, u32 device, u32 function) { return (bus << 8) | (device << 3) | function; }

}  // namespace hwlink
