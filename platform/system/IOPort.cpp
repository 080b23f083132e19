/*
 * Turns port reservations and accesses into single requests on the hardware link, which is looked
 * up again for each call. Without a link, reservations fail, reads give all ones and writes are
 * dropped.
 */
#include "IOPort.h"
#include "hwlink/HwLink.h"

using namespace hwlink;

namespace {
u64 in(u32 port, u32 width, u64 all) {
    HwLink* link = HwLink::get();
    u64 v = 0;
    // A failed 2-byte read returns 0xFFFF, which the caller cannot tell from a port that really
    // holds that value.
    return link && link->simple(OP_IO_IN, port, 0, width, 0, &v) == STATUS_OK ? v : all;
}
void out(u32 port, u32 width, u64 value) {
    if (HwLink* link = HwLink::get()) link->simple(OP_IO_OUT, port, 0, width, value);
}
}  // namespace

bool IOPort::res(u32 base, bool, u32 count) {
    HwLink* link = HwLink::get();
    // A count of 0 is refused before any request is sent.
    return link && count && link->simple(OP_IO_RESERVE, base, count) == STATUS_OK;
}

void IOPort::unres(u32 base, u32 count) {
    if (HwLink* link = HwLink::get()) link->simple(OP_IO_RELEASE, base, count);
}

u8 IOPort::in8(u32 port) { return u8(in(port, 1, 0xFF)); }
u16 IOPort::in16(u32 port) { return u16(in(port, 2, 0xFFFF)); }
u32 IOPort::in32(u32 port) { return u32(in(port, 4, 0xFFFFFFFF)); }
void IOPort::out8(u32 port, u8 value) { out(port, 1, value); }
void IOPort::out16(u32 port, u16 value) { out(port, 2, value); }
void IOPort::out32(u32 port, u32 value) { out(port, 4, value); }
