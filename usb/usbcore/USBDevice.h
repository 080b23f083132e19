#pragma once
#include <atomic>
#include <mutex>
#include <vector>
#include "USBDescriptors.h"
#include "USBInterfaces.h"
#include "platform/system/Thd.h"

// One USB device on a root port or behind an external hub: it enumerates the
// device, holds its channels and transfer memory, and starts its services.
class USBDevice final : public USBDeviceInt {
public:
    static constexpr u32 TABLE = 16;

    // Null for an unknown controller type.
    static Ref<USBDevice> create(const Ref<USBHubInt>& hub, u8 port, u32 speed);

    int init(u8 number, u8 hubPort, u8 hubAddress, u32 previousSignature) override;
    void reactivate() override;
    void deactivate(bool unplugged) override;
    void resetState() override;
    void setServiceFlag(u8 value) override { flag = value; }
    u8 serviceFlag() override { return flag; }
    u32 signature() override { return sig; }
    u8 number() override { return deviceNumber.load(); }
    u8 hubAddress() override { return upstreamAddress; }
    u8 hubPort() override { return upstreamPort; }
    u8 port() override { return rootPort; }
    u8 endpointCount() override { return endpoints.load(); }
    u32 speed() override { return speedWord; }
    Ref<USBChannelInt> channel(u8 index) override;
    Ref<String> serialNumber() override;
    Ref<String> product() override;
    Ref<String> manufacturer() override;
    u16 productId() override { return product_; }
    u16 vendorId() override { return vendor; }
    void signalEndpoint(u8 endpoint) override;
    bool waitEndpoint(u8 endpoint, u32 timeoutMs) override;
    void setEndpointBusy(u8 endpoint, bool busy) override;
    bool isEndpointBusy(u8 endpoint) override;
    u32 transferDescriptorCount() override { return descriptorCount; }
    void setTransferDescriptorCount(u32 count) override { descriptorCount = count; }
    u32 transferMemoryAddress(Ref<USBChannelInt> channel) override;
    u8* transferMemory(Ref<USBChannelInt> channel) override;
    Ref<USBHubInt> getHub() override { return hub; }
    void setNotifyOnUnplug(bool notify) override { notifyOnUnplug = notify; }
    void setService(u32 slot, Ref<USBServiceInt> service) override;

    // True while init runs; its transfers never start a recovery.
    bool enumerating() const { return initRunning.load(); }
    // Memory for a buffer of a request.
    Ref<USBMemInt> allocMemory(u32 size) { return hub->allocMemory(size); }

private:
    USBDevice(const Ref<USBHubInt>& hub, u8 port, u32 speed, u32 memorySize);
    int enumerate(u8 number, u8 hubPort, u8 hubAddress, u32 previousSignature);
    bool setAddress(u8 number);
    int readConfiguration();
    int makeChannels(const InterfaceDescriptor& itf, u32 firstIndex, u8 interfaceIndex);
    // The device descriptor's ids and the strings it names, before they are published.
    struct Identity {
        u16 vendor = 0xFFFF, product = 0xFFFF;
        Ref<String> serial, productName, manufacturer;
    };
    int readDeviceAndStrings(Identity& found);
    // One GET_DESCRIPTOR read of wLength bytes into buf; the byte count or a USBResult.
    int getDescriptor(u16 value, u16 index, u16 length, const Ref<USBMemInt>& buf);
    // Reads string descriptor index; 0, -35 (short header) or -34 (bad string).
    int readString(u8 index, const Ref<USBMemInt>& buf, Ref<String>& out);
    int startServices();
    void stopServices();
    u8 indexOf(u8 endpoint);

    std::mutex tableLock;  // channels, services and strings against threads that read them
    u8 flag = 0;
    u32 sig = SIGNATURE_START;
    u8 upstreamAddress = 0;
    u8 upstreamPort = 0;
    std::atomic<u8> deviceNumber{0};
    u8 rootPort;
    u8 endpointsPerInterface[TABLE] = {};
    std::atomic<u8> endpoints{0};
    std::atomic<u8> busy[TABLE] = {};
    bool notifyOnUnplug = false;
    u32 descriptorCount = 0;
    u32 speedWord;
    u32 memorySize;
    Ref<String> serial, productName, manufacturerName;
    u16 product_ = 0xFFFF;
    u16 vendor = 0xFFFF;
    Ref<USBHubInt> hub;
    Ref<USBChannelInt> channels[TABLE];
    Ref<USBServiceInt> services[TABLE];
    Ref<Sem> completion[TABLE];
    Ref<USBMemInt> deviceMemory;
    Ref<USBMemInt> endpointMemory[TABLE];
    u8 interfaceCount = 0;
    u8 configurationValue = 0;
    u8 interfaceClass[TABLE] = {}, interfaceSubclass[TABLE] = {}, interfaceProtocol[TABLE] = {};
    u32 classInformation[TABLE];
    std::atomic<u8> endpointMap[TABLE] = {};
    std::atomic<bool> initRunning{false};
};
