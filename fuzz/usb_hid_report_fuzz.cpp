// A mouse's report descriptor and a report: any bytes must give a layout whose
// fields lie inside one packet, never an over-read.
#include <algorithm>
#include <cstring>
#include "usb/usbmouse/HIDReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    u32 maxPacket = 1 + data[0] % 64;  // first byte: the endpoint's packet size
    u32 n = u32(std::min<size_t>(size - 1, HID_MAX_DESCRIPTOR));
    HIDLayout layout;
    parseHID(data + 1, n, layout);
    fitHIDLayout(layout, maxPacket);
    u32 limit = maxPacket * 8;
    auto inside = [&](u32 offset, u32 bits) {
        return offset == HID_NONE || (bits <= HID_MAX_FIELD_BITS && u64(offset) + bits <= limit);
    };
    if (!inside(layout.xOffset, layout.xSize) || !inside(layout.yOffset, layout.ySize) ||
        !inside(layout.wheelOffset, layout.wheelSize) || !inside(layout.buttonsOffset, layout.buttonsCount))
        __builtin_trap();
    // The descriptor's own bytes as a report of one packet.
    u8 report[64];
    u32 got = std::min<u32>(n, maxPacket);
    memcpy(report, data + 1, got);
    decodeReport(layout, false, report, got);
    decodeReport(layout, true, report, got);
    return 0;
}
