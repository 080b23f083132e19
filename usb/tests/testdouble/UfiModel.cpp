/*
 * Passes the USB traffic of a simulated full-speed drive to its UfiDrive object. Command blocks
 * arrive through classRequest, and their data then moves through dataOut and dataIn. Drive
 * failures come back as USB stall codes.
 */
#include "DeviceModel.h"
#include "usb/usbcore/USBInterfaces.h"

namespace usbtest {

Ref<UfiModel> UfiModel::create() {
    Ref<UfiModel> m(new UfiModel());
    m->speed = USB_FULL_SPEED;
    m->device = UfiDrive::deviceDescriptor();
    m->configuration = UfiDrive::configurationDescriptor();
    for (u8 i = 0; i < 3; ++i) m->strings[i] = UfiDrive::stringDescriptor(i);
    return m;
}

int UfiModel::classRequest(const Setup& s, u8* data, u32 length) {
    // ADSC: the command block in the data stage of a class request to the interface.
    if (s.requestType != 0x21 || s.request != 0 || s.length < 12 || length < 12) return USB_STALL_EP0;
    return drive.command(data, length) == 0 ? int(length) : USB_STALL_EP0;
}

int UfiModel::dataOut(u8 endpoint, const u8* data, u32 length) {
    int r = endpoint == UfiDrive::BULK_OUT ? drive.bulkOut(data, length) : UfiDrive::STALL;
    // Zero counts as success; only a negative result halts the endpoint.
    if (r >= 0) return r;
    halt(endpoint);
    return USB_STALL;
}

int UfiModel::dataIn(u8 endpoint, u8* data, u32 length) {
    if (endpoint == UfiDrive::INTERRUPT_IN) {
        int n = drive.interruptIn(data, length);
        // An interrupt endpoint with nothing to report answers NAK and is not halted, so the host
        // can simply poll again.
        return n > 0 ? n : USB_NAK;
    }
    int r = endpoint == UfiDrive::BULK_IN ? drive.bulkIn(data, length) : UfiDrive::STALL;
    if (r >= 0) return r;
    halt(endpoint);
    return USB_STALL;
}

}  // namespace usbtest
