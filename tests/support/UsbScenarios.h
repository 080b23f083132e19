#pragma once
#include <string>
#include "UsbHostRun.h"

// Whole scenarios that every USB 1.1 host program passes on QEMU: a stick and
// a mouse on its root ports, the same behind a usb-hub, and the hand-off run.
namespace testsupport {

struct UsbHostKind {
    const char* program;     // "ohcihost"
    const char* controller;  // the machine description's kind and bus: "ohci"
    const char* type;        // "OHCI"
    const char* busText;     // the block device's controller text: "USB 1.1 (OHCI)"
};

// Each runs its own broker and host program; failures are test failures.
void stickAndMouseOnRootPorts(const UsbHostKind& kind);
void devicesBehindAHub(const UsbHostKind& kind);
void legacyOffOnlyTakesTheController(const UsbHostKind& kind);

// The names the class services publish on a controller of that type.
std::string blockName(const char* type, u32 device);
std::string mouseName(const char* type, u32 device);
// A QMP device_add of a stick (over an image file) or a mouse at a port path.
void plugStick(const std::string& bus, const std::string& port, const std::string& id, const std::string& image);
void plugMouse(const std::string& bus, const std::string& port, const std::string& id);
void unplug(const std::string& id);

}  // namespace testsupport
