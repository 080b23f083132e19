#pragma once
#include <vector>
#include "platform/system/Types.h"

// Report descriptors of mice, item by item from the HID tables.
namespace hidfixtures {

using Bytes = std::vector<u8>;

// Prefix bytes of the items used here.
constexpr u8 USAGE_PAGE = 0x05, USAGE = 0x09, COLLECTION = 0xA1, END_COLLECTION = 0xC0;
constexpr u8 USAGE_MIN = 0x19, USAGE_MAX = 0x29, LOGICAL_MIN = 0x15, LOGICAL_MAX = 0x25;
constexpr u8 REPORT_SIZE = 0x75, REPORT_COUNT = 0x95, REPORT_ID = 0x85, INPUT = 0x81;
constexpr u8 DESKTOP = 0x01, BUTTON = 0x09;

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes mouseHead() { return {USAGE_PAGE, DESKTOP, USAGE, 0x02, COLLECTION, 0x01, USAGE, 0x01, COLLECTION, 0x00}; }
inline Bytes buttons(u8 count, u8 padding) {
    return {USAGE_PAGE,   BUTTON, USAGE_MIN,    1,       USAGE_MAX,   count, LOGICAL_MIN, 0,
            LOGICAL_MAX,  1,      REPORT_COUNT, count,   REPORT_SIZE, 1,     INPUT,       0x02,
            REPORT_COUNT, 1,      REPORT_SIZE,  padding, INPUT,       0x01};
}
// X, Y and wheel as 8-bit relative values.
inline Bytes xyWheel8() {
    return {USAGE_PAGE, DESKTOP,     USAGE, 0x30,        USAGE, 0x31,         USAGE, 0x38,  LOGICAL_MIN,
            0x81,       LOGICAL_MAX, 0x7F,  REPORT_SIZE, 8,     REPORT_COUNT, 3,     INPUT, 0x06};
}
inline Bytes mouseTail() { return {END_COLLECTION, END_COLLECTION}; }

// QEMU's usb-mouse: five buttons and three bits of padding, then X, Y, wheel.
inline Bytes qemuMouse() { return join({mouseHead(), buttons(5, 3), xyWheel8(), mouseTail()}); }
// Three buttons and five bits of padding, then X, Y, wheel.
inline Bytes threeButtons() { return join({mouseHead(), buttons(3, 5), xyWheel8(), mouseTail()}); }
// The same with report ID 1 in front.
inline Bytes threeButtonsWithId() {
    return join({{USAGE_PAGE, DESKTOP, USAGE, 0x02, COLLECTION, 0x01, REPORT_ID, 1, USAGE, 0x01, COLLECTION, 0x00},
                 buttons(3, 5),
                 xyWheel8(),
                 mouseTail()});
}
// 16-bit X and Y, then a wheel of its own Input item.
inline Bytes wheelMouse16() {
    return join({mouseHead(),
                 buttons(5, 3),
                 {USAGE_PAGE,  DESKTOP, USAGE,       0x30, USAGE,        0x31, 0x16,         0x01, 0x80,  0x26,
                  0xFF,        0x7F,    REPORT_SIZE, 16,   REPORT_COUNT, 2,    INPUT,        0x06, USAGE, 0x38,
                  LOGICAL_MIN, 0x81,    LOGICAL_MAX, 0x7F, REPORT_SIZE,  8,    REPORT_COUNT, 1,    INPUT, 0x06},
                 mouseTail()});
}
// A keyboard report (ID 1) before the mouse (ID 2), and a report ID 3 with
// another X after it that must not count.
inline Bytes keyboardThenMouse() {
    return join({{USAGE_PAGE,  DESKTOP, USAGE,        0x06, COLLECTION,  0x01, REPORT_ID,     1, USAGE_PAGE, 0x07,
                  USAGE_MIN,   0xE0,    USAGE_MAX,    0xE7, REPORT_SIZE, 1,    REPORT_COUNT,  8, INPUT,      0x02,
                  REPORT_SIZE, 8,       REPORT_COUNT, 6,    INPUT,       0x00, END_COLLECTION},
                 {USAGE_PAGE, DESKTOP, USAGE, 0x02, COLLECTION, 0x01, REPORT_ID, 2, USAGE, 0x01, COLLECTION, 0x00},
                 buttons(3, 5),
                 xyWheel8(),
                 mouseTail(),
                 {REPORT_ID, 3, USAGE_PAGE, DESKTOP, USAGE, 0x30, REPORT_SIZE, 8, REPORT_COUNT, 1, INPUT, 0x06}});
}

}  // namespace hidfixtures
