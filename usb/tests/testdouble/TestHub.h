#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <vector>
#include "DeviceModel.h"
#include "usb/usbcore/USBInterfaces.h"

namespace usbtest {

// The test double of a controller's root ports at the transfer level: it
// implements the hub interface as a host program does (device numbers, the
// hub-device table, schedule slots, transfer memory with bus addresses, the
// halt clearing after a failed data transfer, recovery by re-enumeration) and
// carries each transfer to the device model that owns the addressed device.
class TestHub : public USBHubInt {
public:
    static Ref<TestHub> create(u8 ports = 4, const char* type = "EHCI");

    // Root ports, as a host program drives them.
    void plug(u8 port, const Ref<DeviceModel>& model);
    // Resets the port, creates the device object and enumerates it (two tries,
    // as a host does); the init result goes to *result.
    Ref<USBDeviceInt> attach(u8 port, int* result = nullptr);
    void detach(u8 port);  // the device is unplugged: deactivated, its number freed
    Ref<USBDeviceInt> rootDevice(u8 port);

    // Knobs.
    u32 slotLimit = 64;            // per transfer type
    u32 memoryLimit = ALL_ONES32;  // grants left before memory is refused
    u32 depth = 0;                 // hubDepth
    bool reenumerateOnRecovery = true;
    // The next transfer of this endpoint address waits out a recovery of another
    // device: the generation changes and the transfer answers -9.
    void interruptByRecovery(u8 endpoint) { interrupted[endpoint] = true; }

    // What happened.
    std::atomic<u32> recoveries{0};
    std::atomic<u32> clearHalts{0};
    u32 slotsInUse();
    u32 numbersInUse();
    bool numberTaken(u8 number);
    u32 keyOf(u8 number);
    Ref<USBDeviceInt> hubDevice(u8 number);
    u8* memoryAt(u32 address, u32 length);

    int transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1, u32 address2,
                        u32 length2) override;
    int transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) override;
    int transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1, u32 address2,
                       u32 length2) override;
    int transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) override;
    u32 controllerIndex() override { return 0; }
    Ref<String> typeName() override { return String::create(type); }
    void configureDefaultPipe(u32, u8, u8) override {}
    void recoverDevice(Ref<USBDeviceInt> device) override;
    void preparePort(u8) override {}
    void signalCompletion(u32 cause) override;
    int allocEndpointSlot(Ref<USBChannelInt> channel) override;
    void freeEndpointSlot(u8 transferType, u32 slot) override;
    u32 hubDepth() override { return depth; }
    u32 portCount() override { return u32(roots.size()); }
    void registerHubDevice(Ref<USBDeviceInt> device, u8 number) override;
    void unregisterHubDevice(u8 number) override;
    u8 allocDeviceNumber(u32 key) override;
    void freeDeviceNumber(u32 key) override;
    bool reservedFlagA() override { return false; }
    bool reservedFlagB() override { return false; }
    void lockControl() override {}
    void unlockControl() override {}
    Ref<USBMemInt> allocMemory(u32 size) override;
    u32 recoveryGeneration() override { return generation.load(); }

    void releaseMemory(u32 address);

private:
    TestHub() = default;
    struct Root {
        Ref<DeviceModel> model;
        Ref<USBDeviceInt> device;
    };
    int transfer(bool in, const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address1, u32 length1,
                 u32 address2, u32 length2, bool pair);
    int dataStage(const Ref<DeviceModel>& model, const Ref<USBChannelInt>& channel, u32 address, u32 length);
    Ref<DeviceModel> modelFor(u8 number);
    void clearHalt(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel);

    std::string type;
    std::vector<Root> roots;
    std::mutex tableLock;
    std::mutex busLock;  // one transaction on the bus at a time
    u32 numbers[128];
    Ref<USBDeviceInt> hubDevices[128];
    std::map<u8, u32> slots;
    std::map<u32, std::pair<u8*, u32>> memory;
    u32 nextAddress = 0x100000;
    std::atomic<u32> generation{0};
    std::map<u8, bool> interrupted;
};

}  // namespace usbtest
