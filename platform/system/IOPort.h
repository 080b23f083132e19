#pragma once
#include "Types.h"

// I/O ports of a device (an I/O BAR of a PCI function this program holds).
// Ports are reserved before use; a port another program reserved is refused.
// Accesses to ports this program does not hold are not made (reads give all ones).
struct IOPort {
    // exclusive is recorded only: a port has one holding program at a time.
    static bool res(u32 base, bool exclusive, u32 count);
    static void unres(u32 base, u32 count = 1);
    static u8 in8(u32 port);
    static u16 in16(u32 port);
    static u32 in32(u32 port);
    static void out8(u32 port, u8 value);
    static void out16(u32 port, u16 value);
    static void out32(u32 port, u32 value);
};
