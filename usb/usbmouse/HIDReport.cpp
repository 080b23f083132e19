/*
 * Finds the buttons, X, Y and wheel in a mouse's report descriptor and reads them out of its
 * reports. parseHID fills a fresh HIDLayout, fitHIDLayout then drops fields that cannot arrive in
 * one packet, and decodeReport picks the rest out of each report with extractField. Offsets are in
 * bits and exclude the report ID byte; HID_NONE marks a missing field.
 */
#include "HIDReport.h"
#include <algorithm>

namespace {

struct ButtonRange {
    u32 count;
    u32 offset;
};

// Added in 64 bits and capped at 0xFFFFFFFF, which is also HID_NONE: a field pushed that far
// counts as absent instead of wrapping to a small offset.
u32 saturatedAdd(u64 a, u64 b) { return u32(std::min<u64>(a + b, ALL_ONES32)); }

// A field of 1 to 32 bits wholly inside limit bits.
bool fieldFits(u32 offset, u32 size, u32 limit) {
    return offset != HID_NONE && size >= 1 && size <= HID_MAX_FIELD_BITS && u64(offset) + size <= limit;
}

}  // namespace

void parseHID(const u8* d, u32 length, HIDLayout& layout) {
    u32 usagePage = 0, reportSize = 0, reportCount = 0, bitOffset = 0;
    u32 usages[HID_MAX_USAGES];
    u32 usageCount = 0;
    ButtonRange ranges[HID_MAX_BUTTON_RANGES];
    u32 rangeCount = 0;
    bool skip = false;

    u32 pos = 0;
    while (pos < length) {
        u8 b = d[pos];
        if (b == 0xFE) {  // long item: data size, tag, data; nothing in it is ours
            // The three header bytes are tested first, so that the second subtraction cannot wrap
            // below zero.
            if (length - pos < 3 || length - pos - 3 < d[pos + 1]) break;
            pos += 3 + d[pos + 1];
            continue;
        }
        // Size code 3 means four bytes. Prefix 0x75 splits into size 1, type 1 and tag 7.
        u32 size = (b & 3) == 3 ? 4 : b & 3;
        if (length - pos - 1 < size) break;
        u32 value = 0;
        for (u32 k = 0; k < size; ++k) value |= u32(d[pos + 1 + k]) << (8 * k);
        pos += 1 + size;
        u32 type = (b >> 2) & 3, tag = b >> 4;

        if (type == 1) {  // global
            if (tag == 0) {
                usagePage = value;
                usageCount = 0;
            } else if (tag == 7) {
                reportSize = value;
            } else if (tag == 8) {
                // Once X and Y are known under an ID, that ID is kept and Input items under other
                // IDs are skipped. Before that, a new ID replaces the old one and offsets restart
                // at 0.
                if (layout.reportId != HID_NONE && layout.usable()) {
                    usageCount = 0;
                    skip = value != layout.reportId;
                } else {
                    layout.reportId = value;
                    bitOffset = 0;
                    skip = false;
                }
            } else if (tag == 9) {
                reportCount = value;
            }
        } else if (type == 2) {  // local
            if (tag == 0 && usagePage == 1 && usageCount < HID_MAX_USAGES) usages[usageCount++] = value;
        } else if (type == 0 && tag == 8 && !skip) {  // Input
            if (usagePage == 1) {
                u32 running = bitOffset;
                for (u32 k = 0; k < usageCount; ++k) {
                    bool field = reportSize >= 1 && reportSize <= HID_MAX_FIELD_BITS;
                    if (usages[k] == 0x30 && field) layout.xOffset = running, layout.xSize = reportSize;
                    if (usages[k] == 0x31 && field) layout.yOffset = running, layout.ySize = reportSize;
                    if (usages[k] == 0x38 && field) layout.wheelOffset = running, layout.wheelSize = reportSize;
                    // Usages below 0x30 take no bits here, since those naming a collection may
                    // still be pending. From offset 8 with size 8, usages 0x30, 0x31 and 0x38 land
                    // at 8, 16 and 24.
                    if (usages[k] >= 0x30) running = saturatedAdd(running, reportSize);
                }
                usageCount = 0;
            } else if (usagePage == 9 && rangeCount < HID_MAX_BUTTON_RANGES) {
                ranges[rangeCount++] = {reportCount, bitOffset};
            }
            bitOffset = saturatedAdd(bitOffset, u64(reportCount) * reportSize);
        }
    }

    // Ranges that follow each other without a gap are one button field.
    for (u32 k = rangeCount; k-- > 1;)
        if (u64(ranges[k - 1].offset) + ranges[k - 1].count == ranges[k].offset)
            ranges[k - 1].count = saturatedAdd(ranges[k - 1].count, ranges[k].count);
    // The first range alone is used. Joining from the back lets it absorb a whole chain: {3, 0}
    // and {1, 3} become {4, 0}.
    if (rangeCount) {
        layout.buttonsOffset = ranges[0].offset;
        layout.buttonsCount = ranges[0].count;
    }
    layout.reportLength = saturatedAdd(bitOffset, layout.reportId != HID_NONE ? 8 : 0);
}

// A 40-bit report with an ID on 4-byte packets leaves min(40, 32) - 8 = 24 data bits: an 8-bit Y
// at 16 stays, a wheel at 24 goes.
void fitHIDLayout(HIDLayout& layout, u32 maxPacket) {
    u32 idBits = layout.reportId != HID_NONE ? 8 : 0;
    u64 limit = std::min<u64>(u64(layout.reportLength), u64(maxPacket) * 8);
    u32 dataBits = limit > idBits ? u32(limit - idBits) : 0;
    if (!fieldFits(layout.xOffset, layout.xSize, dataBits)) layout.xOffset = HID_NONE, layout.xSize = 0;
    if (!fieldFits(layout.yOffset, layout.ySize, dataBits)) layout.yOffset = HID_NONE, layout.ySize = 0;
    if (!fieldFits(layout.wheelOffset, layout.wheelSize, dataBits)) layout.wheelOffset = HID_NONE, layout.wheelSize = 0;
    // Cut first, because fieldFits refuses more than 32 bits and would drop the buttons
    // altogether.
    layout.buttonsCount = std::min(layout.buttonsCount, HID_MAX_FIELD_BITS);
    if (!fieldFits(layout.buttonsOffset, layout.buttonsCount, dataBits))
        layout.buttonsOffset = HID_NONE, layout.buttonsCount = 0;
}

u32 extractField(const u8* data, u32 bytes, u32 offset, u32 count, bool isSigned) {
    count = std::min(count, HID_MAX_FIELD_BITS);
    u32 value = 0;
    for (u32 i = 0; i < count; ++i) {
        u64 bit = u64(offset) + i;
        if ((bit >> 3) >= bytes) break;
        if ((data[bit >> 3] >> (bit & 7)) & 1) value |= 1u << i;
    }
    // Fills the bits above the sign bit: 12 bits of 0x800 become 0xFFFFF800, which is -2048. With
    // 32 bits nothing is left to fill, and a shift by 32 is undefined.
    if (isSigned && count > 0 && count < 32 && (value >> (count - 1)) & 1) value |= ALL_ONES32 << count;
    return value;
}

MouseEvent decodeReport(const HIDLayout& layout, bool boot, const u8* report, u32 received) {
    MouseEvent ev;
    if (boot) {
        u8 b[4] = {0, 0, 0, 0};
        for (u32 k = 0; k < 4 && k < received; ++k) b[k] = report[k];
        ev.buttons = b[0];
        ev.dx = s8(b[1]);
        ev.dy = s8(b[2]);
        ev.wheel = s8(b[3]);
        return ev;
    }
    u32 start = layout.reportId != HID_NONE ? 1 : 0;
    if (received < start) return ev;
    const u8* data = report + start;
    u32 n = received - start;
    if (layout.buttonsOffset != HID_NONE)
        ev.buttons = u8(extractField(data, n, layout.buttonsOffset, layout.buttonsCount, false));
    // The event takes 8 bits of movement, so the low 8 of a wider field are kept: 0x105 gives 5.
    ev.dx = s8(u8(extractField(data, n, layout.xOffset, layout.xSize, true)));
    ev.dy = s8(u8(extractField(data, n, layout.yOffset, layout.ySize, true)));
    if (layout.wheelSize) ev.wheel = s8(u8(extractField(data, n, layout.wheelOffset, layout.wheelSize, true)));
    return ev;
}
