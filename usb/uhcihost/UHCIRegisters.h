#pragma once
#include "platform/system/Types.h"

// The controller's I/O registers: offsets from its I/O base and the bits this
// program uses.
namespace uhci {

constexpr u32 USBCMD = 0x00;
constexpr u32 USBSTS = 0x02;
constexpr u32 USBINTR = 0x04;
constexpr u32 FRNUM = 0x06;
constexpr u32 FLBASEADD = 0x08;
constexpr u32 SOFMOD = 0x0C;
constexpr u32 PORTSC = 0x10;  // + 2 x port
constexpr u32 IO_PORTS = 0x20;

// USBCMD.
constexpr u16 CMD_RUN = 1u << 0;
constexpr u16 CMD_HCRESET = 1u << 1;
constexpr u16 CMD_GRESET = 1u << 2;
constexpr u16 CMD_CONFIGURED = 1u << 6;
constexpr u16 CMD_MAX64 = 1u << 7;

// USBSTS.
constexpr u16 STS_USBINT = 1u << 0;
constexpr u16 STS_ERROR = 1u << 1;
constexpr u16 STS_HALTED = 1u << 5;

// PORTSC.
constexpr u16 PORT_CONNECTED = 1u << 0;
constexpr u16 PORT_CONNECT_CHANGE = 1u << 1;
constexpr u16 PORT_ENABLED = 1u << 2;
constexpr u16 PORT_ENABLE_CHANGE = 1u << 3;
constexpr u16 PORT_ALWAYS_ONE = 1u << 7;
constexpr u16 PORT_LOW_SPEED = 1u << 8;
constexpr u16 PORT_RESET = 1u << 9;

constexpr u32 MAX_PORTS = 8;
// The legacy-support register in PCI configuration space.
constexpr u32 LEGSUP = 0xC0;

}  // namespace uhci
