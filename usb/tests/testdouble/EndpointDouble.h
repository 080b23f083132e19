#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>
#include "platform/system/PMem.h"
#include "platform/system/RegisterAccess.h"
#include "usb/hostcommon/TransferHooks.h"
#include "usb/usbcore/USBInterfaces.h"

// Doubles for register-level tests of the host controllers: one device with
// one endpoint channel whose fields a test sets, transfer memory in physical
// memory that the test inspects, and a register window that records writes.
namespace usbtest {

class ChannelDouble;

class DeviceDouble : public USBDeviceInt {
public:
    // memorySize: the endpoint's transfer memory (0x1000 OHCI, 0x5000 UHCI).
    static Ref<DeviceDouble> create(u32 memorySize, u8 number = 5, u32 speed = USB_FULL_SPEED, u8 port = 0);

    Ref<PMem> memory;
    Ref<ChannelDouble> control;  // channel 0, for the halt clearing
    std::atomic<u32> descriptors{0};
    std::atomic<bool> busy{false};
    std::atomic<u32> signals{0};
    u8 deviceNumber, rootPort;
    u32 speedWord;
    std::vector<std::vector<u8>> setups;  // every setup packet sent on channel 0

    int init(u8, u8, u8, u32) override { return 0; }
    void reactivate() override {}
    void deactivate(bool) override { busy = false; }
    void resetState() override {}
    void setServiceFlag(u8) override {}
    u8 serviceFlag() override { return 0; }
    u32 signature() override { return 0; }
    u8 number() override { return deviceNumber; }
    u8 hubAddress() override { return 0; }
    u8 hubPort() override { return 0; }
    u8 port() override { return rootPort; }
    u8 endpointCount() override { return 1; }
    u32 speed() override { return speedWord; }
    Ref<USBChannelInt> channel(u8 index) override;
    Ref<String> serialNumber() override { return nullptr; }
    Ref<String> product() override { return nullptr; }
    Ref<String> manufacturer() override { return nullptr; }
    u16 productId() override { return 0; }
    u16 vendorId() override { return 0; }
    void signalEndpoint(u8) override { ++signals; }
    bool waitEndpoint(u8, u32 timeoutMs) override;
    void setEndpointBusy(u8, bool b) override { busy = b; }
    bool isEndpointBusy(u8) override { return busy; }
    u32 transferDescriptorCount() override { return descriptors; }
    void setTransferDescriptorCount(u32 count) override { descriptors = count; }
    u32 transferMemoryAddress(Ref<USBChannelInt>) override { return memory->physical(); }
    u8* transferMemory(Ref<USBChannelInt>) override { return memory->data(); }
    Ref<USBHubInt> getHub() override { return nullptr; }
    void setNotifyOnUnplug(bool) override {}
    void setService(u32, Ref<USBServiceInt>) override {}

private:
    DeviceDouble() = default;
};

class ChannelDouble : public USBChannelInt, public USBControlChannelInt, public USBInterruptChannelInt {
public:
    static Ref<ChannelDouble> create(const Ref<DeviceDouble>& device, u8 type, u8 endpoint, u8 direction, u16 maxPacket,
                                     u32 slot);

    u8 dir, type, endpoint;
    u16 packet;
    u32 slot;
    u8 toggle = 1;  // the last toggle handed out
    u32 waitMs = ALL_ONES32;
    u8 bInterval = 1;
    Ref<PMem> setupPacket;
    std::vector<int> transfersIn;  // lengths of transferIn calls (halt clearing)

    u8 direction() override { return dir; }
    u8 transferType() override { return type; }
    u8 endpointNumber() override { return endpoint; }
    u8 nextToggle() override { return toggle ^= 1; }
    u8 interfaceIndex() override { return 0; }
    u16 maxPacketSize() override { return packet; }
    u32 scheduleSlot() override { return slot; }
    void deactivate() override {}
    void activate() override {}
    void resetToggle() override { toggle = 1; }
    Ref<USBDeviceInt> device() override;
    void setTimeout(u32 ms) override { waitMs = ms; }
    u32 timeout() override { return waitMs; }
    int transferOut(u32, u32 length) override { return int(length); }
    int transferIn(u32, u32 length) override;
    Ref<USBControlChannelInt> asControl() override;
    Ref<USBBulkChannelInt> asBulk() override { return nullptr; }
    Ref<USBInterruptChannelInt> asInterrupt() override;
    Ref<USBIsoChannelInt> asIso() override { return nullptr; }
    bool detectMaxPacketSize() override { return true; }
    bool open() override { return true; }
    void setup(u8 bmRequestType, u8 bRequest, u16 wValue, u16 wIndex, u16 wLength) override;
    u32 setupPacketAddress() override { return setupPacket->physical(); }
    u8 interval() override { return bInterval; }

private:
    ChannelDouble() = default;
    DeviceDouble* owner = nullptr;  // the device holds its channels
    friend class DeviceDouble;
};

// A register window of 32-bit cells. Writes are recorded in order; a test
// makes registers behave (self-clearing bits, write-1-to-clear) with onWrite
// and answers reads with onRead.
class RegisterDouble : public RegisterAccess {
public:
    static Ref<RegisterDouble> create() { return Ref<RegisterDouble>(new RegisterDouble()); }
    struct Write {
        u32 offset, width;
        u64 value;
    };
    std::map<u32, u64> cells;
    std::vector<Write> writes;
    std::function<bool(u32 offset, u32 width, u64* value)> onRead;  // true: answered
    std::function<bool(u32 offset, u32 width, u64 value)> onWrite;  // true: handled, not stored
    bool allOnesReads = false;
    u64 cell(u32 offset) {
        std::lock_guard<std::mutex> g(lock);
        return cells[offset];
    }
    void set(u32 offset, u64 value) {
        std::lock_guard<std::mutex> g(lock);
        cells[offset] = value;
    }
    // The values written to offset, in order.
    std::vector<u64> writesTo(u32 offset);

protected:
    u64 read(u32 offset, u32 width) override;
    void write(u32 offset, u32 width, u64 value) override;

private:
    RegisterDouble() = default;
    std::mutex lock;
};

// The bytes at a physical address of memory this process holds.
u32 wordAt(u32 physical);

// The hooks of a data path under test: the recovery generation is the test's,
// a halt clearing is counted and resets the channel's toggle, and there is
// no interrupt thread.
TransferHooks testHooks(std::atomic<u32>& generation, std::atomic<u32>& clearedHalts);

}  // namespace usbtest
