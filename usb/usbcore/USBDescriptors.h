#pragma once
#include <string>
#include <vector>
#include "platform/system/Types.h"

// The standard descriptors a device returns, read from untrusted bytes. Every
// reader bounds itself by the byte count it is given.

constexpr u8 DESC_DEVICE = 1;
constexpr u8 DESC_CONFIGURATION = 2;
constexpr u8 DESC_STRING = 3;
constexpr u8 DESC_INTERFACE = 4;
constexpr u8 DESC_ENDPOINT = 5;
constexpr u8 DESC_CLASS = 0x21;
constexpr u8 DESC_HUB = 0x29;

constexpr u32 USB_MAX_INTERFACES = 16;
constexpr u32 USB_MAX_ENDPOINT_CHANNELS = 15;  // channel index 0 is the default control channel
constexpr u32 USB_HUB_MAX_PORTS = 31;
constexpr u32 SIGNATURE_START = 0x541299AF;

// Walk results; each fails the configuration read.
constexpr int WALK_SHORT_HEADER = -2;
constexpr int WALK_BAD_TOTAL = -3;
constexpr int WALK_NO_INTERFACE = -4;
constexpr int WALK_TOO_MANY_ENDPOINTS = -6;
constexpr int WALK_BAD_ENDPOINT = -7;
constexpr int WALK_MISSING_ENDPOINT = -8;

// Folds bytes into a descriptor signature; 0 never results.
u32 descriptorSignature(u32 value, const u8* data, u32 size);

struct EndpointDescriptor {
    u8 address;
    u8 attributes;
    u16 maxPacketSize;  // masked to its size bits, never 0
    u8 interval;
    u8 number() const { return address & 0x0F; }
    u8 direction() const { return address >> 7; }
    u8 transferType() const { return attributes & 0x03; }
};

struct InterfaceDescriptor {
    u8 numEndpoints = 0;
    u8 interfaceClass = 0;
    u8 subclass = 0;
    u8 protocol = 0;
    std::vector<u32> classEntries;  // (type << 24) | length, from a class-specific descriptor
    std::vector<EndpointDescriptor> endpoints;
    int result = 0;  // 0, WALK_BAD_ENDPOINT or WALK_MISSING_ENDPOINT

    u32 classInformation() const { return classEntries.empty() ? ALL_ONES32 : classEntries[0]; }
    u32 classBytes() const { return u32(interfaceClass) << 16 | u32(protocol) << 8 | subclass; }
};

struct ConfigurationDescriptor {
    u8 interfaceCount = 0;
    u8 configurationValue = 0;
    u32 endpointCount = 0;  // bNumEndpoints summed over the interfaces walked
    std::vector<InterfaceDescriptor> interfaces;
};

// wTotalLength of the first bytes of a configuration descriptor, clamped to
// the buffer; 0 when the header is unusable (fewer than 9 bytes claimed).
u32 configurationTotal(const u8* head, u32 headSize, u32 bufferSize);

// Walks a whole configuration descriptor set. 0 or a WALK_ code; on 0 the
// result of the last interface is in its entry.
int parseConfiguration(const u8* data, u32 size, ConfigurationDescriptor& out);

struct DeviceDescriptor {
    u16 vendorId = 0xFFFF;
    u16 productId = 0xFFFF;
    u8 maxPacketSize0 = 0;
    u8 manufacturerIndex = 0;
    u8 productIndex = 0;
    u8 serialIndex = 0;
};

// False when the bytes are no full device descriptor.
bool parseDeviceDescriptor(const u8* data, u32 size, DeviceDescriptor& out);
// A valid bMaxPacketSize0 of a full- or high-speed control endpoint.
bool validMaxPacketSize0(u8 size);

// The low byte of every UTF-16 unit of a string descriptor; false when the
// bytes are no string descriptor.
bool parseStringDescriptor(const u8* data, u32 size, std::string& out);

struct HubDescriptor {
    u32 portCount = 0;       // clamped to USB_HUB_MAX_PORTS
    u32 powerOnDelayMs = 0;  // bPwrOn2PwrGood x 2
};

// False when the bytes are no hub descriptor.
bool parseHubDescriptor(const u8* data, u32 size, HubDescriptor& out);
