// Descriptors a USB device returns: any bytes must give a result, never an
// over-read or a table overflow.
#include "usb/usbcore/USBDescriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) size = 4096;  // the read buffer of an enumeration
    u32 n = u32(size);
    descriptorSignature(SIGNATURE_START, data, n);
    u32 total = configurationTotal(data, n, n);
    ConfigurationDescriptor config;
    if (parseConfiguration(data, total ? total : n, config) == 0) {
        u32 endpoints = 0;
        for (const InterfaceDescriptor& itf : config.interfaces) {
            endpoints += u32(itf.endpoints.size());
            for (const EndpointDescriptor& ep : itf.endpoints)
                if (ep.maxPacketSize == 0 || ep.maxPacketSize > 0x7FF || ep.number() > 15) __builtin_trap();
        }
        if (config.interfaces.size() > USB_MAX_INTERFACES || endpoints > USB_MAX_ENDPOINT_CHANNELS) __builtin_trap();
    }
    DeviceDescriptor device;
    parseDeviceDescriptor(data, n, device);
    std::string text;
    if (parseStringDescriptor(data, n, text) && text.size() > n / 2) __builtin_trap();
    HubDescriptor hub;
    if (parseHubDescriptor(data, n, hub) && hub.portCount > USB_HUB_MAX_PORTS) __builtin_trap();
    return 0;
}
