#pragma once
#include "platform/inputcodes/MouseEvent.h"
#include "platform/system/Types.h"

// Where a mouse's input report keeps its buttons and movements, learned from
// its HID report descriptor. Offsets and sizes are in bits, counted from the
// first byte after the report ID (when there is one).
constexpr u32 HID_NONE = ALL_ONES32;
constexpr u32 HID_MAX_DESCRIPTOR = 1000;  // bytes of a report descriptor read
constexpr u32 HID_MAX_FIELD_BITS = 32;
constexpr u32 HID_MAX_USAGES = 8;
constexpr u32 HID_MAX_BUTTON_RANGES = 5;

struct HIDLayout {
    u32 reportLength = 0;  // bits of one report, with the report ID byte
    u32 buttonsOffset = HID_NONE, buttonsCount = 0;
    u32 reportId = HID_NONE;
    u32 xOffset = HID_NONE, xSize = 0;
    u32 yOffset = HID_NONE, ySize = 0;
    u32 wheelOffset = HID_NONE, wheelSize = 0;

    bool usable() const { return xOffset != HID_NONE && yOffset != HID_NONE; }
    // Bytes of one report as the device sends it.
    u32 reportBytes() const { return (reportLength + 7) / 8; }
};

// Walks the short and long items of a report descriptor. Items that would run
// past the end stop the walk; usages past the eighth and button ranges past the
// fifth are dropped; X, Y and the wheel are taken only with 1 to 32 bits.
void parseHID(const u8* descriptor, u32 length, HIDLayout& layout);

// Keeps only the fields that lie inside a report that fits one packet of
// maxPacket bytes and inside the report length; buttons are cut to 32.
void fitHIDLayout(HIDLayout& layout, u32 maxPacket);

// Bits [offset, offset + count) of the bytes, least significant first; bits
// past the end read 0; at most 32 bits. Signed: the top bit is extended.
u32 extractField(const u8* data, u32 bytes, u32 offset, u32 count, bool isSigned);

// One report as received (received bytes in report) into a mouse event.
MouseEvent decodeReport(const HIDLayout& layout, bool boot, const u8* report, u32 received);
