#pragma once
#include <cstring>
#include "usb/hostcommon/DmaWord.h"
#include "platform/system/Types.h"

// The EHCI register set and the layouts of queue heads and transfer
// descriptors, in one place.
namespace ehci {

// Capability registers.
constexpr u32 CAPLENGTH = 0x00;
constexpr u32 HCSPARAMS = 0x04;
constexpr u32 HCCPARAMS = 0x08;
// Operational registers, from CAPLENGTH.
constexpr u32 USBCMD = 0x00;
constexpr u32 USBSTS = 0x04;
constexpr u32 USBINTR = 0x08;
constexpr u32 FRINDEX = 0x0C;
constexpr u32 CTRLDSSEGMENT = 0x10;
constexpr u32 PERIODICLISTBASE = 0x14;
constexpr u32 ASYNCLISTADDR = 0x18;
constexpr u32 CONFIGFLAG = 0x40;
constexpr u32 PORTSC = 0x44;  // + 4 * port

constexpr u32 CMD_RUN = 1, CMD_RESET = 2, CMD_PERIODIC = 0x10, CMD_ASYNC = 0x20;
constexpr u32 STS_USBINT = 1, STS_ERRINT = 2, STS_HALTED = 0x1000, STS_PERIODIC = 0x4000, STS_ASYNC = 0x8000;

constexpr u32 PORT_CONNECT = 1, PORT_CONNECT_CHANGE = 2, PORT_ENABLED = 4, PORT_RESET = 0x100;
constexpr u32 PORT_LINE_K = 0x400, PORT_POWER = 0x1000, PORT_OWNER = 0x2000, PORT_WAKE = 0x700000;

// PCI configuration: the legacy-support capability.
constexpr u32 LEGSUP_BIOS = 0x10000, LEGSUP_OS = 0x1000000;

// Queue head (128 bytes in our schedules).
constexpr u32 QH_SIZE = 128;
constexpr u32 QH_LINK = 0x00, QH_CHARS = 0x04, QH_CAPS = 0x08, QH_CURRENT = 0x0C, QH_NEXT = 0x10, QH_ALT = 0x14,
              QH_TOKEN = 0x18, QH_BUFFERS = 0x1C;
constexpr u32 LINK_TERMINATE = 1, LINK_QH = 2;
constexpr u32 CHARS_DTC = 1u << 14, CHARS_HEAD = 1u << 15, CHARS_CONTROL = 1u << 27;

// Transfer descriptor (64 bytes apart). The word at TD_ASKED is ours: the
// controller reads only the first 52 bytes.
constexpr u32 TD_SIZE = 64;
constexpr u32 TD_NEXT = 0x00, TD_ALT = 0x04, TD_TOKEN = 0x08, TD_BUFFERS = 0x0C, TD_ASKED = 0x3C;
constexpr u32 TD_PAGES = 5;
constexpr u32 TD_MAX = TD_PAGES * 0x1000;

constexpr u32 TOKEN_ACTIVE = 0x80, TOKEN_HALTED = 0x40, TOKEN_BUFFER_ERROR = 0x20, TOKEN_BABBLE = 0x10,
              TOKEN_MISSED = 0x04, TOKEN_IOC = 0x8000, TOKEN_TOGGLE = 0x80000000u;
constexpr u32 PID_OUT = 0, PID_IN = 1, PID_SETUP = 2;
inline u32 tokenErrors(u32 token) { return (token >> 10) & 3; }
inline u32 tokenBytes(u32 token) { return (token >> 16) & 0x7FFF; }

}  // namespace ehci
