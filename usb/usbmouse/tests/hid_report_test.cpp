#include <gtest/gtest.h>
#include "HIDDescriptors.h"
#include "usb/usbmouse/HIDReport.h"

using namespace hidfixtures;

namespace {

HIDLayout parse(const Bytes& d) {
    HIDLayout l;
    parseHID(d.data(), u32(d.size()), l);
    return l;
}

struct Expected {
    u32 length, buttonsOffset, buttonsCount, reportId, x, xSize, y, ySize, wheel, wheelSize;
};

void expectLayout(const HIDLayout& l, const Expected& e) {
    EXPECT_EQ(l.reportLength, e.length);
    EXPECT_EQ(l.buttonsOffset, e.buttonsOffset);
    EXPECT_EQ(l.buttonsCount, e.buttonsCount);
    EXPECT_EQ(l.reportId, e.reportId);
    EXPECT_EQ(l.xOffset, e.x);
    EXPECT_EQ(l.xSize, e.xSize);
    EXPECT_EQ(l.yOffset, e.y);
    EXPECT_EQ(l.ySize, e.ySize);
    EXPECT_EQ(l.wheelOffset, e.wheel);
    EXPECT_EQ(l.wheelSize, e.wheelSize);
}

constexpr u32 N = HID_NONE;

TEST(ParseHID, MiceOfTheTable) {
    struct Case {
        const char* what;
        Bytes descriptor;
        Expected layout;
    } cases[] = {
        // The padding's range of count 1 starts where the buttons end and joins them.
        {"qemu", qemuMouse(), {32, 0, 6, N, 8, 8, 16, 8, 24, 8}},
        {"three buttons", threeButtons(), {32, 0, 4, N, 8, 8, 16, 8, 24, 8}},
        {"report id", threeButtonsWithId(), {40, 0, 4, 1, 8, 8, 16, 8, 24, 8}},
        {"16-bit wheel mouse", wheelMouse16(), {48, 0, 6, N, 8, 16, 24, 16, 40, 8}},
        // The keyboard's 56 bits are forgotten when the mouse's ID comes; ID 3's X is skipped.
        {"keyboard first", keyboardThenMouse(), {40, 0, 4, 2, 8, 8, 16, 8, 24, 8}},
        {"empty", {}, {0, N, 0, N, N, 0, N, 0, N, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectLayout(parse(c.descriptor), c.layout);
    }
}

TEST(ParseHID, HostileDescriptorsStayInsideTheirBytes) {
    Bytes good = threeButtons();
    // A long item in the middle is stepped over whole.
    Bytes withLong = threeButtons();
    withLong.insert(withLong.begin() + 10, {0xFE, 3, 0x10, 0x09, 0x30, 0x81});
    expectLayout(parse(withLong), {32, 0, 4, N, 8, 8, 16, 8, 24, 8});

    // A long item claiming more bytes than there are ends the walk: the
    // bytes it claims are never read as items.
    Bytes longPastEnd = join({Bytes(good.begin(), good.begin() + 34), {0xFE, 200, 0x10}, xyWheel8()});
    HIDLayout l = parse(longPastEnd);
    EXPECT_FALSE(l.usable());
    EXPECT_EQ(l.buttonsCount, 4u);

    // A short item cut by the end: nothing past it, nothing read beyond.
    Bytes cut(good.begin(), good.begin() + 49);  // ... INPUT 0x81 without its byte
    cut.back() = 0x83;                           // a 4-byte Input with no data bytes
    EXPECT_FALSE(parse(cut).usable());

    // Fields of more than 32 bits are no fields.
    Bytes wide =
        join({mouseHead(),
              {USAGE_PAGE, DESKTOP, USAGE, 0x30, USAGE, 0x31, 0x77, 0x40, 0, 0, 0, REPORT_COUNT, 2, INPUT, 0x06}});
    l = parse(wide);
    EXPECT_FALSE(l.usable());
    EXPECT_EQ(l.reportLength, 128u);

    // Usages past the eighth are dropped: X and Y, ninth and tenth, are not taken.
    Bytes many = {USAGE_PAGE, DESKTOP};
    for (int k = 0; k < 8; ++k) many.insert(many.end(), {USAGE, 0x01});
    many.insert(many.end(), {USAGE, 0x30, USAGE, 0x31, REPORT_SIZE, 8, REPORT_COUNT, 2, INPUT, 0x06});
    EXPECT_FALSE(parse(many).usable());

    // Six button ranges: the sixth is dropped, the five join.
    Bytes ranges = {USAGE_PAGE, BUTTON, REPORT_SIZE, 1, REPORT_COUNT, 1};
    for (int k = 0; k < 6; ++k) ranges.insert(ranges.end(), {INPUT, 0x02});
    l = parse(ranges);
    EXPECT_EQ(l.buttonsCount, 5u);
    EXPECT_EQ(l.reportLength, 6u);

    // Counts and sizes of 4 bytes: offsets saturate instead of wrapping round to small values.
    Bytes huge = join({{USAGE_PAGE, DESKTOP, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF,  0xFF, 0xFF,
                        0xFF,       INPUT,   0x01, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, INPUT, 0x01},
                       xyWheel8()});
    l = parse(huge);
    EXPECT_EQ(l.xOffset, ALL_ONES32);
    EXPECT_EQ(l.reportLength, ALL_ONES32);
    fitHIDLayout(l, 8);
    EXPECT_FALSE(l.usable());
}

TEST(ParseHID, FieldsAreKeptOnlyInsideOnePacket) {
    // 5-byte reports on an endpoint of 4-byte packets: the wheel is past the end.
    HIDLayout l = parse(threeButtonsWithId());
    fitHIDLayout(l, 4);
    expectLayout(l, {40, 0, 4, 1, 8, 8, 16, 8, N, 0});
    l = parse(threeButtonsWithId());
    fitHIDLayout(l, 8);
    EXPECT_EQ(l.wheelSize, 8u);
    // A packet too small for X and Y leaves the mouse without a layout.
    l = parse(qemuMouse());
    fitHIDLayout(l, 2);
    EXPECT_FALSE(l.usable());
    EXPECT_EQ(l.buttonsCount, 6u);
}

TEST(FieldExtraction, BitsSignsAndBounds) {
    const u8 r[] = {0x00, 0x08, 0xA5, 0xFF};
    EXPECT_EQ(extractField(r, 4, 0, 12, true), u32(-2048));  // 0x800
    EXPECT_EQ(extractField(r, 4, 0, 12, false), 2048u);
    EXPECT_EQ(extractField(r, 4, 16, 8, false), 0xA5u);
    EXPECT_EQ(extractField(r, 4, 17, 3, false), 2u);      // 0xA5 >> 1 & 7
    EXPECT_EQ(extractField(r, 4, 16, 3, true), u32(-3));  // 0b101
    EXPECT_EQ(extractField(r, 4, 0, 0, true), 0u);
    EXPECT_EQ(extractField(r, 4, 0, 32, true), 0xFFA50800u);
    EXPECT_EQ(extractField(r, 4, 0, 40, false), 0xFFA50800u);  // at most 32 bits
    EXPECT_EQ(extractField(r, 2, 8, 16, false), 0x08u);        // bits past the bytes read 0
    EXPECT_EQ(extractField(r, 4, ALL_ONES32, 8, true), 0u);
}

TEST(FieldExtraction, ReportsBecomeEvents) {
    HIDLayout l = parse(wheelMouse16());
    const u8 report[] = {0x03, 0x05, 0x01, 0xFD, 0xFF, 0x02};  // X 0x105, Y -3, wheel 2
    MouseEvent ev = decodeReport(l, false, report, 6);
    EXPECT_EQ(ev.buttons, 3);
    EXPECT_EQ(ev.dx, 5);  // the low 8 bits
    EXPECT_EQ(ev.dy, -3);
    EXPECT_EQ(ev.wheel, 2);
    // A short report: what did not come reads 0.
    ev = decodeReport(l, false, report, 2);
    EXPECT_EQ(ev.dx, 5);
    EXPECT_EQ(ev.dy, 0);
    // Boot: the first four bytes as they are.
    const u8 boot[] = {0x04, 0x80, 0x7F, 0xFF, 0x11};
    ev = decodeReport(l, true, boot, 5);
    EXPECT_EQ(ev.buttons, 4);
    EXPECT_EQ(ev.dx, -128);
    EXPECT_EQ(ev.dy, 127);
    EXPECT_EQ(ev.wheel, -1);
    // After the report ID byte.
    l = parse(threeButtonsWithId());
    const u8 withId[] = {0x01, 0x01, 0xFE, 0x02, 0x00};
    ev = decodeReport(l, false, withId, 5);
    EXPECT_EQ(ev.buttons, 1);
    EXPECT_EQ(ev.dx, -2);
    EXPECT_EQ(ev.dy, 2);
}

}  // namespace
