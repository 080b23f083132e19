// The export that usbcore calls for a bulk-only mass-storage interface: one
// block service per logical unit.
#include "BulkOnlyBlockService.h"
#include "platform/textio/StdIO.h"

namespace {
// Bounds the wait for one unit's set-up. The wait's result is not looked at, so a slow unit only
// delays the next: sixteen units can take 160 s.
constexpr u32 SET_UP_WAIT_MS = 10000;
constexpr int FAILED = 100;
}  // namespace

extern "C" int createService(Ref<USBDeviceInt> device, u32 interfaceIndex, u32, Ref<String> argument) {
    if (!device) return FAILED;
    bool mode4K = argument && argument->equals("4K");
    Ref<USBHubInt> hub = device->getHub();
    Ref<USBMemInt> lunByte = hub ? hub->allocMemory(1) : nullptr;
    Ref<CharPrinter> out = StdIO::out();
    out->hex()
        .str("CREATESERVICE FOR BLOCKDEVICE, ")
        .num(device->number())
        .str("INTERFACE = ")
        .num(interfaceIndex)
        .endl();
    if (!lunByte) {
        out->str("no memory for getting luns").endl().flush();
        return FAILED;
    }
    Ref<USBChannelInt> control = device->channel(0);
    Ref<USBControlChannelInt> setup = control ? control->asControl() : nullptr;
    if (!setup) return FAILED;
    setup->setup(0xA1, 0xFE, 0, u16(interfaceIndex), 1);
    int r = control->transferIn(lunByte->address(), 1);
    u32 highest = 0;
    if (r >= 1) {
        highest = lunByte->data()[0];
    } else if (r == USB_STALL_EP0) {
        out->str("GetMaxLun not implemented, STALLED").endl();
        // The stall leaves highest at 0, so one unit is served; the result of this bulk-only reset
        // (0xFF) is not looked at.
        setup->setup(0x21, 0xFF, 0, u16(interfaceIndex), 0);
        control->transferIn(0, 0);
    } else if (r < 0) {
        out->str("illegal response to GetMaxLun: ").snum(r).endl().flush();
        return FAILED;
    }
    out->str("Luns = ").num(highest).endl().flush();
    lunByte = nullptr;
    // A command wrapper has four bits for the unit, so a larger answer is not believed: 15 gives
    // sixteen services, 16 gives one.
    if (highest > 15) highest = 0;
    // Units share the device's bulk pipes, so one unit's command, data and status must not mix
    // with another's. A single unit has no rival, and Hold does nothing without a monitor.
    Ref<Mon> monitor = highest > 0 ? Mon::create() : nullptr;
    for (u32 unit = 0; unit <= highest; ++unit) {
        // One semaphore per unit, so that a late signal from a unit that overran its wait cannot
        // end the next one's.
        Ref<Sem> done = Sem::create(0);
        Ref<String> name = BulkOnlyBlockService::serviceName(device, u8(unit));
        Ref<BulkOnlyBlockService> service(
            new BulkOnlyBlockService(device, monitor, u8(unit), done, name, interfaceIndex, mode4K));
        service->start();
        device->setService(unit, service);
        device->setNotifyOnUnplug(true);
        done->wait(SET_UP_WAIT_MS);
    }
    device->setServiceFlag(1);
    out->str("no error").endl().flush();
    return 0;
}
