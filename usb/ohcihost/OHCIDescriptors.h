#pragma once
#include "platform/system/Types.h"

// The controller's in-memory structures: endpoint descriptors (ED), general
// transfer descriptors (TD) and the HCCA, as the controller reads them.
namespace ohci {

constexpr u32 ED_SIZE = 16;
constexpr u32 TD_SIZE = 16;
constexpr u32 BLOCK_SIZE = 4096;  // one schedule block: 256 EDs
constexpr u32 HCCA_SIZE = 256;

// ED words.
constexpr u32 ED_CONTROL = 0, ED_TAILP = 1, ED_HEADP = 2, ED_NEXT = 3;
constexpr u32 ED_LOW_SPEED = 1u << 13;
constexpr u32 ED_SKIP = 1u << 14;
constexpr u32 HEADP_HALTED = 1u << 0;
constexpr u32 HEADP_CARRY = 1u << 1;

// The first ED word: function address, endpoint, speed, skip and packet size.
inline u32 edControl(u8 address, u8 endpoint, u16 maxPacket, u32 speed) {
    return u32(maxPacket & 0x7FF) << 16 | (address & 0x7F) | u32(endpoint & 0x0F) << 7 |
           (speed == 0x1000 ? ED_LOW_SPEED : 0) | ED_SKIP;
}

// TD words.
constexpr u32 TD_FLAGS = 0, TD_CBP = 1, TD_NEXT = 2, TD_BE = 3;
constexpr u32 TD_PID_SETUP = 0;
constexpr u32 TD_PID_OUT = 0x00080000;
constexpr u32 TD_PID_IN = 0x00100000;
constexpr u32 TD_NO_INTERRUPT = 0x00E00000;  // DI = 7
constexpr u32 TD_TOGGLE_FROM_TD = 0x02000000;
constexpr u32 TD_NOT_ACCESSED = 0xF0000000;  // CC 15
inline u32 tdCondition(u32 flags) { return flags >> 28; }

// One TD never spans more than two 4 KiB pages.
constexpr u32 TD_MAX_BYTES = 8192;
constexpr u32 PAGE = 4096;

// HCCA words.
constexpr u32 HCCA_FRAME_NUMBER = 0x80;
constexpr u32 HCCA_DONE_HEAD = 0x84;

// Condition codes.
constexpr u32 CC_NO_ERROR = 0;
constexpr u32 CC_STALL = 4;
constexpr u32 CC_DATA_UNDERRUN = 9;
constexpr u32 CC_NOT_ACCESSED = 15;

}  // namespace ohci
