#pragma once
#include "USBDescriptors.h"
#include "USBInterfaces.h"
#include "platform/system/Exec.h"
#include "platform/system/Thd.h"
#include <atomic>
#include <mutex>

// The driver of an external hub: it powers and watches the hub's ports from a
// thread of its own, enumerates the devices behind them and offers them a hub
// that forwards everything to the controller at the root of the tree.
class USBHubDevice final : public USBHubInt, public USBServiceInt, public Exec {
public:
    static constexpr u32 PORTS = 32;

    // Reads the hub descriptor, powers the ports and starts the thread; null
    // when the hub cannot be driven (no status endpoint, no ports, no answer).
    static Ref<USBHubDevice> start(const Ref<USBDeviceInt>& hubDevice);

    int transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1, u32 address2,
                        u32 length2) override;
    int transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) override;
    int transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1, u32 address2,
                       u32 length2) override;
    int transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) override;
    u32 controllerIndex() override { return upstream()->controllerIndex(); }
    Ref<String> typeName() override { return upstream()->typeName(); }
    void configureDefaultPipe(u32 speed, u8 hubAddress, u8 hubPort) override {
        upstream()->configureDefaultPipe(speed, hubAddress, hubPort);
    }
    void recoverDevice(Ref<USBDeviceInt> device) override;
    void preparePort(u8) override {}
    void signalCompletion(u32 cause) override { upstream()->signalCompletion(cause); }
    int allocEndpointSlot(Ref<USBChannelInt> channel) override { return upstream()->allocEndpointSlot(channel); }
    void freeEndpointSlot(u8 transferType, u32 slot) override { upstream()->freeEndpointSlot(transferType, slot); }
    u32 hubDepth() override { return upstream()->hubDepth() + 1; }
    u32 portCount() override { return ports; }
    void registerHubDevice(Ref<USBDeviceInt> device, u8 number) override {
        upstream()->registerHubDevice(device, number);
    }
    void unregisterHubDevice(u8 number) override { upstream()->unregisterHubDevice(number); }
    u8 allocDeviceNumber(u32 key) override { return upstream()->allocDeviceNumber(key); }
    void freeDeviceNumber(u32 key) override { upstream()->freeDeviceNumber(key); }
    bool reservedFlagA() override { return false; }
    bool reservedFlagB() override { return false; }
    void lockControl() override { control->enter(); }
    void unlockControl() override { control->exit(); }
    Ref<USBMemInt> allocMemory(u32 size) override { return upstream()->allocMemory(size); }
    u32 recoveryGeneration() override { return upstream()->recoveryGeneration(); }

    void stop() override;
    bool isReady() override { return true; }
    bool run() override;

private:
    explicit USBHubDevice(const Ref<USBDeviceInt>& hubDevice);
    Ref<USBHubInt> upstream() { return hub->getHub(); }
    // The hub's number as it was started: a failed re-enumeration of the hub
    // clears its device's, and its devices are released under their keys after.
    u32 keyOf(u32 port) { return u32(hubNumber) << 16 | port; }
    bool readHubDescriptor();
    u32 portStatus(u32 port);
    u32 hubStatus();
    bool setPortFeature(u16 feature, u32 port);
    bool clearPortFeature(u16 feature, u32 port);
    void clearHubFeature(u16 feature);
    // A transfer of a device behind the hub, under the control monitor unless
    // it is an interrupt transfer or the device is in its set-up.
    template <class Call>
    int forward(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, Call call);
    // Whether the hub's thread is enumerating the device (and starting its
    // services) now: its own transfers then do not take the control monitor,
    // which that thread holds, since its services wait for their workers'
    // first transfers before the set-up can end.
    bool inSetUp(const Ref<USBDeviceInt>& device) const;
    // Up to 2 tries of the device's init, the device in its set-up meanwhile.
    int setUp(const Ref<USBDeviceInt>& device, u8 number, u8 port, u8 address, u32 signature);
    int request(u8 type, u8 request, u16 value, u16 index, u16 length, bool in);
    u32 changeBitmap();
    // False when the driver must end (the hub or a port misbehaves).
    bool servePort(u32 port);
    void enumerateNew(u32 port, u32 speed);
    void reenumerate(u32 port, const Ref<USBDeviceInt>& device);
    // number: the device's number when it no longer holds it (0: its own).
    void detachPort(u32 port, u8 number = 0);
    void detachAll(u32 limit);

    Ref<USBDeviceInt> takeDevice(u32 port);

    std::mutex tableLock;  // devices and pending, against stop on an unplugging thread
    Ref<USBDeviceInt> devices[PORTS];
    std::atomic<USBDeviceInt*> settingUp{nullptr};  // identity only, never used to call
    u32 pending[PORTS] = {};
    Ref<Mon> control = Mon::create();
    Ref<Sem> wake = Sem::create(0);
    Ref<USBDeviceInt> hub;
    u8 hubNumber = 0;
    Ref<USBControlChannelInt> controlChannel;
    Ref<USBInterruptChannelInt> statusChannel;
    Ref<Thd> thread;
    u32 ports = 0;
    u32 powerOnDelay = 0;
    Ref<USBMemInt> buffer;
    u32 pollInterval = 0;
};
