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
// Without interrupt lines (hardware mask 0x100000) every transfer polls.
void stickWithoutInterruptLines(const UsbHostKind& kind);
// A stick and a two-unit usb-bot behind a usb-hub: every unit's set-up ends
// by its worker's signal (its "Device:" line is in the log before the hub
// driver's line that the device's set-up returned), each device within a
// backstop far below the set-up's 10 s wait. controllers: the machine
// description's controller sections; bus: the id the devices hang on; host:
// the program to start (ehcihost for devices that land on its companion).
void unitsBehindAHubSetUpBySignal(const UsbHostKind& kind, const std::string& controllers, const std::string& bus,
                                  const char* host);

// The names the class services publish on a controller of that type.
std::string blockName(const char* type, u32 device);
std::string mouseName(const char* type, u32 device);
// A QMP device_add of a stick (over an image file) or a mouse at a port path.
void plugStick(const std::string& bus, const std::string& port, const std::string& id, const std::string& image);
void plugMouse(const std::string& bus, const std::string& port, const std::string& id);
void unplug(const std::string& id);

}  // namespace testsupport
