#pragma once
#include <atomic>
#include "USBInterfaces.h"
#include "platform/system/Thd.h"

class USBDevice;

// The common part of every endpoint channel. A channel holds its device only
// weakly: a service may keep a channel after the device object is gone, and
// it then answers -29.
class USBChannel : public virtual USBChannelInt {
public:
    u8 direction() override { return dir.load(); }
    u8 transferType() override { return type; }
    u8 endpointNumber() override { return endpoint; }
    u8 nextToggle() override { return toggle.fetch_xor(1) ^ 1; }
    u8 interfaceIndex() override { return interface; }
    u16 maxPacketSize() override { return packetSize.load(); }
    u32 scheduleSlot() override { return slot; }
    void deactivate() override { active.store(false); }
    void activate() override { active.store(true); }
    void resetToggle() override { toggle.store(1); }
    Ref<USBDeviceInt> device() override;
    void setTimeout(u32 ms) override { timeoutMs.store(ms); }
    u32 timeout() override { return timeoutMs.load(); }
    int transferOut(u32 address, u32 length) override;
    int transferIn(u32 address, u32 length) override;
    Ref<USBControlChannelInt> asControl() override { return refCast<USBControlChannelInt>(Ref<USBChannelInt>(this)); }
    Ref<USBBulkChannelInt> asBulk() override { return refCast<USBBulkChannelInt>(Ref<USBChannelInt>(this)); }
    Ref<USBInterruptChannelInt> asInterrupt() override {
        return refCast<USBInterruptChannelInt>(Ref<USBChannelInt>(this));
    }
    Ref<USBIsoChannelInt> asIso() override { return refCast<USBIsoChannelInt>(Ref<USBChannelInt>(this)); }
    ~USBChannel() override;

protected:
    USBChannel(const Ref<USBDevice>& device, u8 interface, u8 endpoint, u8 direction, u16 maxPacket, u8 type);
    // Takes the schedule slot of a bulk or interrupt channel; false when the hub has none.
    bool claimSlot();
    // A bulk, interrupt or isochronous transfer of one or two buffers.
    int dataTransfer(u8 wanted, bool pair, u32 address1, u32 length1, u32 address2, u32 length2);
    // Whether a failed transfer asks the hub to recover its device: never while
    // the device enumerates (init retries instead, so recovery and init cannot
    // call each other without end), and not for a -9 that only reports another
    // recovery's generation change.
    bool asksRecovery(int result, u32 generationBefore, USBDevice& device);

    std::atomic<u8> dir;
    u8 type;
    u8 endpoint;
    std::atomic<u8> toggle{1};
    u8 interface;
    std::atomic<u16> packetSize;
    u32 slot = 0;
    bool hasSlot = false;
    std::atomic<bool> active{true};
    std::atomic<u32> timeoutMs{ALL_ONES32};
    Ref<USBHubInt> hub;
    WeakRef<USBDevice> owner;
};

class USBControlChannel final : public USBChannel, public USBControlChannelInt {
public:
    // Null when the hub grants no memory for the setup packet.
    static Ref<USBControlChannel> create(const Ref<USBDevice>& device);
    bool detectMaxPacketSize() override;
    bool open() override;
    void setup(u8 bmRequestType, u8 bRequest, u16 wValue, u16 wIndex, u16 wLength) override;
    u32 setupPacketAddress() override { return packet->address(); }
    int transferOut(u32 address, u32 length) override { return controlTransfer(USB_OUT, address, length); }
    int transferIn(u32 address, u32 length) override { return controlTransfer(USB_IN, address, length); }

private:
    explicit USBControlChannel(const Ref<USBDevice>& device);
    int controlTransfer(u8 direction, u32 address, u32 length);
    Ref<USBMemInt> packet;
    Ref<Mon> lock = Mon::create();
    std::atomic<u32> lockHolder{0};  // the thread between setup and its transfer
};

class USBBulkChannel final : public USBChannel, public USBBulkChannelInt {
public:
    // Null when the hub has no schedule slot.
    static Ref<USBBulkChannel> create(const Ref<USBDevice>& device, u8 interface, u8 endpoint, u8 direction,
                                      u16 maxPacket);
    int transferOutPair(u32 a1, u32 l1, u32 a2, u32 l2) override { return dataTransfer(USB_OUT, true, a1, l1, a2, l2); }
    int transferInPair(u32 a1, u32 l1, u32 a2, u32 l2) override { return dataTransfer(USB_IN, true, a1, l1, a2, l2); }

private:
    using USBChannel::USBChannel;
};

class USBInterruptChannel final : public USBChannel, public USBInterruptChannelInt {
public:
    static Ref<USBInterruptChannel> create(const Ref<USBDevice>& device, u8 interface, u8 endpoint, u8 direction,
                                           u16 maxPacket, u8 interval);
    u8 interval() override { return pollInterval; }

private:
    USBInterruptChannel(const Ref<USBDevice>& device, u8 interface, u8 endpoint, u8 direction, u16 maxPacket,
                        u8 interval)
        : USBChannel(device, interface, endpoint, direction, maxPacket, USB_INTERRUPT), pollInterval(interval) {}
    u8 pollInterval;
};

class USBIsoChannel final : public USBChannel, public USBIsoChannelInt {
public:
    static Ref<USBIsoChannel> create(const Ref<USBDevice>& device, u8 interface, u8 endpoint, u8 direction,
                                     u16 maxPacket);

private:
    using USBChannel::USBChannel;
};
