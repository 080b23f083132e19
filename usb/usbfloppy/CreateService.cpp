// The export that usbcore calls for a USB floppy drive: one block service for
// the drive, whatever interface it was found on.
#include "UFIBlockService.h"
#include "platform/textio/StdIO.h"

namespace {
constexpr u32 SET_UP_WAIT_MS = 10000;
}  // namespace

extern "C" int createService(Ref<USBDeviceInt> device, u32, u32, Ref<String>) {
    if (!device) return 0;
    Ref<String> name = UFIBlockService::serviceName(device);
    Ref<Sem> done = Sem::create(0);
    Ref<UFIBlockService> service(new UFIBlockService(device, done, name));
    service->start();
    device->setService(0, service);
    device->setNotifyOnUnplug(true);
    done->wait(SET_UP_WAIT_MS);
    return 0;
}
