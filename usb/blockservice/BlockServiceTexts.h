#pragma once
#include <string>
#include "usb/usbcore/USBInterfaces.h"

// The names and texts that the USB block services (mass storage and floppy)
// build alike; compiled into both.
namespace blockservicetexts {

// "USB" + the host's type name + the controller index + kind + the device
// number, numbers in hexadecimal.
std::string serviceName(const Ref<USBDeviceInt>& device, const char* kind);
// The text of one INQUIRY field: control bytes, leading and doubled blanks
// dropped; bytes of 0x80 and above become '?' or are dropped.
Ref<String> inquiryText(const u8* field, u32 length, bool dropHighBytes);
// The bus text of the host controller's type.
Ref<String> busText(const Ref<USBDeviceInt>& device);
// Vendor and product as one name: no blank when the vendor is empty or the
// product begins with '-'.
Ref<String> deviceName(const Ref<String>& vendor, const Ref<String>& product);

}  // namespace blockservicetexts
