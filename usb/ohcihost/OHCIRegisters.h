#pragma once
#include "platform/system/Types.h"

// The controller's operational registers: offsets in its 128-byte window and
// the bits this program uses.
namespace ohci {

constexpr u32 HC_CONTROL = 0x04;
constexpr u32 HC_COMMAND_STATUS = 0x08;
constexpr u32 HC_INTERRUPT_STATUS = 0x0C;
constexpr u32 HC_INTERRUPT_ENABLE = 0x10;
constexpr u32 HC_INTERRUPT_DISABLE = 0x14;
constexpr u32 HC_HCCA = 0x18;
constexpr u32 HC_CONTROL_HEAD_ED = 0x20;
constexpr u32 HC_CONTROL_CURRENT_ED = 0x24;
constexpr u32 HC_BULK_HEAD_ED = 0x28;
constexpr u32 HC_BULK_CURRENT_ED = 0x2C;
constexpr u32 HC_DONE_HEAD = 0x30;
constexpr u32 HC_FM_INTERVAL = 0x34;
constexpr u32 HC_PERIODIC_START = 0x40;
constexpr u32 HC_RH_DESCRIPTOR_A = 0x48;
constexpr u32 HC_RH_STATUS = 0x50;
constexpr u32 HC_RH_PORT_STATUS = 0x54;  // + 4 x port
constexpr u32 WINDOW_SIZE = 0x80;

// HcControl.
constexpr u32 CONTROL_CLE = 1u << 4;
constexpr u32 CONTROL_BLE = 1u << 5;
constexpr u32 CONTROL_IR = 1u << 8;
constexpr u32 CONTROL_RUNNING = 0xB4;  // ratio 1:1, periodic, control, bulk, operational

// HcCommandStatus.
constexpr u32 COMMAND_HCR = 1u << 0;
constexpr u32 COMMAND_CLF = 1u << 1;
constexpr u32 COMMAND_BLF = 1u << 2;
constexpr u32 COMMAND_OCR = 1u << 3;

// HcInterruptStatus / Enable / Disable.
constexpr u32 INT_WDH = 1u << 1;
constexpr u32 INT_MIE = 0x80000000;
constexpr u32 INT_ALL_STATUS = 0x4000007F;

// HcRhPortStatus.
constexpr u32 PORT_CCS = 1u << 0;
constexpr u32 PORT_PRS = 1u << 4;
constexpr u32 PORT_PPS = 1u << 8;
constexpr u32 PORT_LSDA = 1u << 9;
constexpr u32 PORT_CSC = 1u << 16;
constexpr u32 PORT_PRSC = 1u << 20;

// More root ports than a root hub may have (its port table holds 15).
constexpr u32 MAX_ROOT_PORTS = 15;

// The new HcFmInterval for the interval fi the controller came with: the
// largest full-speed packet computed, the FIT bit toggled so that the
// controller takes the change.
inline u32 frameInterval(u32 fi, u32 old) {
    return ((fi - 210) * 6 / 7) << 16 | fi | ((old & 0x80000000) ^ 0x80000000);
}
inline u32 periodicStart(u32 fi) { return fi * 9 / 10; }

}  // namespace ohci
