#pragma once
#include "HIDReport.h"
#include "platform/system/Chn.h"
#include "platform/system/Exec.h"
#include "platform/system/Thd.h"
#include "usb/usbcore/USBInterfaces.h"

// The service of one HID mouse interface: it switches the interface to the
// boot or the report protocol, learns where the report keeps buttons and
// movements, publishes a channel under the service name (listed in
// "/dev/mouse/") and answers each request with the next report as a
// MouseEvent.
class HIDMouseService : public virtual USBServiceInt, public virtual ConMan, public virtual Exec {
public:
    static constexpr u32 BOOT_MODE = ALL_ONES32;  // the mode that asks for the boot protocol
    static constexpr u32 NO_PROTOCOL_ANSWER = 0xFF;

    // Sets the interface up; mode is BOOT_MODE or the interface's class information.
    static Ref<HIDMouseService> create(const Ref<USBDeviceInt>& device, u32 interfaceIndex, const Ref<String>& name,
                                       u32 mode);
    ~HIDMouseService() override;

    void stop() override;
    bool isReady() override { return ready; }
    bool isPublished() const { return published; }
    bool connect(u32 client) override;
    void disconnect(u32 client) override;
    bool run() override;  // the worker

    u32 protocol() const { return protocolValue; }
    const HIDLayout& layout() const { return fields; }

private:
    HIDMouseService(const Ref<USBDeviceInt>& device, u32 interfaceIndex, const Ref<String>& name);
    void setUp(u32 mode);
    int control(u8 type, u8 request, u16 value, u16 length, const Ref<USBMemInt>& buffer);
    void readDescriptor(u32 mode);
    // Waits for the next report of ours; false when the worker was cancelled.
    bool readEvent(MouseEvent& event);

    u32 protocolValue = 0;
    HIDLayout fields;
    u32 interfaceIndex;
    bool ready = false;
    bool published = false;
    Ref<USBMemInt> reportBuffer;
    Ref<Thd> worker;
    Ref<Chn> channel;
    Ref<String> name;
    Ref<USBDeviceInt> device;
    Ref<USBInterruptChannelInt> interruptChannel;
    Ref<USBChannelInt> interruptData;  // the same channel's transfers
    Ref<USBControlChannelInt> controlChannel;
    Ref<Mon> monitor;
};

// The service name: "USB" + host type + controller index + "MOUSE" + device
// number, and "i" + the interface when it is not the first (all hexadecimal).
Ref<String> mouseServiceName(const Ref<USBDeviceInt>& device, u32 interfaceIndex);
