// The class service of the EHCI benchmark: it takes the stick's interface and
// sends nothing, so that the benchmark drives the bulk channels itself.
#include "usb/usbcore/USBInterfaces.h"

namespace {
class Idle final : public USBServiceInt {
public:
    void stop() override {}
    bool isReady() override { return true; }
};
}  // namespace

extern "C" int createService(Ref<USBDeviceInt> device, u32 interfaceIndex, u32, Ref<String>) {
    device->setService(interfaceIndex, Ref<USBServiceInt>(new Idle()));
    return 0;
}
