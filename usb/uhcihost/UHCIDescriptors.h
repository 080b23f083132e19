#pragma once
#include "platform/system/Types.h"

// Transfer descriptors (TD) and queue heads (QH) as the controller reads them.
namespace uhci {

constexpr u32 TD_SIZE = 16;
constexpr u32 QH_SIZE = 16;
constexpr u32 BLOCK_SIZE = 4096;

// Link pointers (TD link, QH link and element).
constexpr u32 LINK_TERMINATE = 1u << 0;
constexpr u32 LINK_QH = 1u << 1;
constexpr u32 LINK_DEPTH_FIRST = 1u << 2;

// TD words.
constexpr u32 TD_LINK = 0, TD_STATUS = 1, TD_TOKEN = 2, TD_BUFFER = 3;
constexpr u32 QH_LINK = 0, QH_ELEMENT = 1;

// TD control and status.
constexpr u32 STATUS_BASE = 0x18800000;  // three errors allowed, active
constexpr u32 STATUS_SPD = 1u << 29;     // a short packet ends the queue's walk
constexpr u32 STATUS_LOW_SPEED = 1u << 26;
constexpr u32 STATUS_IOC = 1u << 24;
constexpr u32 STATUS_ACTIVE = 1u << 23;
constexpr u32 STATUS_STALLED = 1u << 22;
constexpr u32 STATUS_DATA_BUFFER = 1u << 21;
constexpr u32 STATUS_BABBLE = 1u << 20;
constexpr u32 STATUS_NAK = 1u << 19;
constexpr u32 STATUS_CRC_TIMEOUT = 1u << 18;
constexpr u32 STATUS_BITSTUFF = 1u << 17;
constexpr u32 STATUS_ERRORS = 0x007E0000;  // bits 17..22
// Bytes the controller moved: ActLen holds n - 1 (0x7FF for none).
inline u32 actualLength(u32 status) { return (status + 1) & 0x7FF; }

// TD token.
constexpr u32 PID_SETUP = 0x2D, PID_IN = 0x69, PID_OUT = 0xE1;
constexpr u32 TOKEN_TOGGLE = 1u << 19;
inline u32 tokenLength(u32 token) { return ((token >> 21) + 1) & 0x7FF; }
inline u32 tokenPid(u32 token) { return token & 0xFF; }

}  // namespace uhci
