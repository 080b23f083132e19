// The export that usbcore calls for a HID mouse interface.
#include "HIDMouseService.h"
#include "platform/textio/StdIO.h"

namespace {
constexpr int SERVICE_FAILED = 100;
constexpr u32 SERVICE_SLOTS = 16;  // the device keeps services in 16 slots
}  // namespace

extern "C" int createService(Ref<USBDeviceInt> device, u32 interfaceIndex, u32 classInformation, Ref<String> argument) {
    if (!device) return SERVICE_FAILED;
    Ref<String> name = mouseServiceName(device, interfaceIndex);
    StdIO::out()->str("Service: ").str(name).endl().flush();
    // A service the device cannot hold in a slot would never hear the unplug.
    if (interfaceIndex >= SERVICE_SLOTS) return SERVICE_FAILED;
    bool boot = argument && argument->equals("boot");
    u32 mode = boot ? HIDMouseService::BOOT_MODE : classInformation;
    Ref<HIDMouseService> service = HIDMouseService::create(device, interfaceIndex, name, mode);
    if (!service->isReady()) return SERVICE_FAILED;
    if (service->isPublished()) {
        device->setService(interfaceIndex, Ref<USBServiceInt>(service));
        device->setNotifyOnUnplug(true);
    }
    return 0;
}
