#pragma once
#include "platform/system/Object.h"
#include "platform/system/String.h"

// The interfaces between the host programs, the device library and the class
// services. Each side sees the others only through these virtual calls; data
// of a transfer crosses as a bus address and a length.

class USBDeviceInt;
class USBChannelInt;
class USBControlChannelInt;
class USBBulkChannelInt;
class USBInterruptChannelInt;
class USBIsoChannelInt;
class USBServiceInt;

// Results of transfers: a byte count (>= 0) or one of these.
enum USBResult : int {
    USB_WRONG_DIRECTION = -1,
    USB_NO_SLOT = -5,
    USB_STALL = -9,  // also: the recovery generation changed while waiting
    USB_STALL_EP0 = -10,
    USB_BABBLE = -11,
    USB_MISSED_MICROFRAME = -12,
    USB_CRC = -13,
    USB_BIT_STUFFING = -14,
    USB_TOGGLE_MISMATCH = -15,
    USB_NOT_RESPONDING = -16,
    USB_PID_CHECK = -17,
    USB_UNEXPECTED_PID = -18,
    USB_DATA_OVERRUN = -19,
    USB_DATA_UNDERRUN = -20,
    USB_BUFFER_OVERRUN = -21,
    USB_BUFFER_UNDERRUN = -22,
    USB_NAK = -23,
    USB_DATA_BUFFER = -24,
    USB_DATA_BUFFER_IN = -25,
    USB_DATA_BUFFER_OUT = -26,
    USB_TIMEOUT = -27,
    USB_CONTROLLER_ERROR = -28,
    USB_GONE = -29,
    USB_BAD_BUFFER = -31,
};

// Speed words.
constexpr u32 USB_FULL_SPEED = 0;
constexpr u32 USB_LOW_SPEED = 0x1000;
constexpr u32 USB_HIGH_SPEED = 0x2000;

// Transfer types, as in an endpoint descriptor's attributes.
constexpr u8 USB_CONTROL = 0;
constexpr u8 USB_ISOCHRONOUS = 1;
constexpr u8 USB_BULK = 2;
constexpr u8 USB_INTERRUPT = 3;

// Directions.
constexpr u8 USB_OUT = 0;
constexpr u8 USB_IN = 1;
constexpr u8 USB_UNSET = 2;  // the default control channel before its first transfer

// Transfer memory that a controller can reach: the bytes as mapped here and
// their bus address. Every buffer that a transfer names comes from the hub
// (USBHubInt::allocMemory), so that hosts and test doubles own the mapping.
class USBMemInt : public virtual Object {
public:
    virtual u32 address() = 0;
    virtual u8* data() = 0;
    virtual u32 size() = 0;
};

class USBHubInt : public virtual Object {
public:
    virtual int transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1,
                                u32 address2, u32 length2) = 0;
    virtual int transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) = 0;
    virtual int transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1,
                               u32 address2, u32 length2) = 0;
    virtual int transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) = 0;
    virtual u32 controllerIndex() = 0;
    virtual Ref<String> typeName() = 0;
    virtual void configureDefaultPipe(u32 speed, u8 hubAddress, u8 hubPort) = 0;
    virtual void recoverDevice(Ref<USBDeviceInt> device) = 0;
    virtual void preparePort(u8 port) = 0;
    virtual void signalCompletion(u32 cause) = 0;
    virtual int allocEndpointSlot(Ref<USBChannelInt> channel) = 0;
    virtual void freeEndpointSlot(u8 transferType, u32 slot) = 0;
    virtual u32 hubDepth() = 0;
    virtual u32 portCount() = 0;
    virtual void registerHubDevice(Ref<USBDeviceInt> device, u8 number) = 0;
    virtual void unregisterHubDevice(u8 number) = 0;
    virtual u8 allocDeviceNumber(u32 key) = 0;
    virtual void freeDeviceNumber(u32 key) = 0;
    virtual bool reservedFlagA() = 0;
    virtual bool reservedFlagB() = 0;
    virtual void lockControl() = 0;
    virtual void unlockControl() = 0;
    // Transfer memory of this controller, 4 KiB aligned; null when refused.
    virtual Ref<USBMemInt> allocMemory(u32 size) = 0;
    // The controller's recovery generation: a transfer that sees it change
    // across its wait was ended by a recovery, not by its own endpoint.
    virtual u32 recoveryGeneration() = 0;
};

class USBDeviceInt : public virtual Object {
public:
    virtual int init(u8 number, u8 hubPort, u8 hubAddress, u32 previousSignature) = 0;
    virtual void reactivate() = 0;
    virtual void deactivate(bool unplugged) = 0;
    virtual void resetState() = 0;
    virtual void setServiceFlag(u8 value) = 0;
    virtual u8 serviceFlag() = 0;
    virtual u32 signature() = 0;
    virtual u8 number() = 0;
    virtual u8 hubAddress() = 0;
    virtual u8 hubPort() = 0;
    virtual u8 port() = 0;
    virtual u8 endpointCount() = 0;
    virtual u32 speed() = 0;
    virtual Ref<USBChannelInt> channel(u8 index) = 0;
    virtual Ref<String> serialNumber() = 0;
    virtual Ref<String> product() = 0;
    virtual Ref<String> manufacturer() = 0;
    virtual u16 productId() = 0;
    virtual u16 vendorId() = 0;
    virtual void signalEndpoint(u8 endpoint) = 0;
    virtual bool waitEndpoint(u8 endpoint, u32 timeoutMs) = 0;
    virtual void setEndpointBusy(u8 endpoint, bool busy) = 0;
    virtual bool isEndpointBusy(u8 endpoint) = 0;
    virtual u32 transferDescriptorCount() = 0;
    virtual void setTransferDescriptorCount(u32 count) = 0;
    virtual u32 transferMemoryAddress(Ref<USBChannelInt> channel) = 0;
    virtual u8* transferMemory(Ref<USBChannelInt> channel) = 0;
    virtual Ref<USBHubInt> getHub() = 0;
    virtual void setNotifyOnUnplug(bool notify) = 0;
    virtual void setService(u32 slot, Ref<USBServiceInt> service) = 0;
};

class USBChannelInt : public virtual Object {
public:
    virtual u8 direction() = 0;
    virtual u8 transferType() = 0;
    virtual u8 endpointNumber() = 0;
    virtual u8 nextToggle() = 0;
    virtual u8 interfaceIndex() = 0;
    virtual u16 maxPacketSize() = 0;
    virtual u32 scheduleSlot() = 0;
    virtual void deactivate() = 0;
    virtual void activate() = 0;
    virtual void resetToggle() = 0;
    virtual Ref<USBDeviceInt> device() = 0;
    virtual void setTimeout(u32 ms) = 0;
    virtual u32 timeout() = 0;
    virtual int transferOut(u32 address, u32 length) = 0;
    virtual int transferIn(u32 address, u32 length) = 0;
    virtual Ref<USBControlChannelInt> asControl() = 0;
    virtual Ref<USBBulkChannelInt> asBulk() = 0;
    virtual Ref<USBInterruptChannelInt> asInterrupt() = 0;
    virtual Ref<USBIsoChannelInt> asIso() = 0;
};

class USBControlChannelInt : public virtual Object {
public:
    virtual bool detectMaxPacketSize() = 0;
    virtual bool open() = 0;
    // Takes the control locks until the one transfer that must follow.
    virtual void setup(u8 bmRequestType, u8 bRequest, u16 wValue, u16 wIndex, u16 wLength) = 0;
    virtual u32 setupPacketAddress() = 0;
};

class USBBulkChannelInt : public virtual Object {
public:
    virtual int transferOutPair(u32 address1, u32 length1, u32 address2, u32 length2) = 0;
    virtual int transferInPair(u32 address1, u32 length1, u32 address2, u32 length2) = 0;
};

class USBInterruptChannelInt : public virtual Object {
public:
    virtual u8 interval() = 0;
};

class USBIsoChannelInt : public virtual Object {};

class USBServiceInt : public virtual Object {
public:
    virtual void stop() = 0;
    virtual bool isReady() = 0;
};

// The one class the library exports: it builds device objects.
class USBDeviceClass : public Object {
public:
    // Null for a hub whose type name is not "EHCI", "OHCI" or "UHCI".
    static Ref<USBDeviceInt> create(Ref<USBHubInt> hub, u8 port, u32 speed);
};

// The one export of every class service, by this plain name.
using USBCreateServiceFn = int (*)(Ref<USBDeviceInt> device, u32 interfaceIndex, u32 classInformation,
                                   Ref<String> argument);
constexpr const char* USB_CREATE_SERVICE = "createService";
