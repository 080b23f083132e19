#pragma once
#include <string>
#include <vector>
#include "platform/system/String.h"
#include "platform/system/TList.h"

// The names the log export tries, in the order it tries them.
struct DeviceNames {
    // The USB floppy drives of the menu's scan: "USB" + host type + controller
    // in decimal + "FLOPPY" + device in hexadecimal.
    static std::vector<std::string> usbFloppies();
    // The USB mass-storage devices of the menu's scan: "USB" + host type +
    // controller in decimal + "BD" + number in hexadecimal.
    static std::vector<std::string> usbDisks();
    // Every disk name of the drivers when booted (IDE, SCSI, FireWire, AHCI,
    // USB), numbers in hexadecimal.
    static std::vector<std::string> bootedDisks();
    // Hosted: the host's physical drives.
    static std::vector<std::string> hostedDisks();
};

// The names, among those tried, that open as a disk; hosted, the host's
// drives are published afresh first.
Ref<TList<Ref<String>>> enumerateDisks();
