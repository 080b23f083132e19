#pragma once
#include <string>
#include <vector>
#include "platform/system/Types.h"

// A machine description (the file VELNAR_MACHINE names): the emulated USB
// controllers, the devices on their ports with the image files behind them,
// and the drives of the kinds the system has no drivers for, which our block
// service publishes under their booted names. An INI file, one section per item
// in file order:
//
//   [machine]      memory=128 (MiB) hwmask=0x100000 (Sys::info 11 of the booted
//                  programs: 0x40 no UHCI, 0x80 no OHCI, 0x100000 no interrupt lines, ...)
//   [ehci]         id=ehci companions=0..3 (UHCI companions behind it)
//                  biosowned=1 (a BIOS that holds the hand-off until asked)
//   [ohci]         id=ohci
//   [uhci]         id=uhci
//   [usb-storage]  id=stick bus=ehci port=2 image=stick.img blocksize=512|4096 removable=0|1 serial=S
//   [usb-bot]      id=bot bus=ehci port=1 image=lun0.img image1=lun1.img ... image7=lun7.img
//                  blocksize=512|4096 (a bulk-only device with a SCSI disk per image)
//   [usb-mouse]    id=mouse bus=uhci port=1
//   [usb-hub]      id=hub bus=ehci port=1
//   [usb-kbd]      id=kbd bus=ohci port=1
//   [usb-floppy]   id=floppy bus=uhci port=2 image=disk.img writeprotect=0|1
//                  (our stand-in UFI drive, a full-speed device; image, a
//                  1.44 MB or 720 KB file, is the medium in the drive, none
//                  when left out)
//   [drive]        name=IDE000 image=disk.img   (IDE/SCSI/FW/AHCI names, "/dev/floppy/0")
//   [fault]        controller=ehci offset=0x20 mask=0x2 value=0x2
//                  (an injected fault: reads of that register, at that offset of the
//                  controller's registers, show the masked bits as value)
//
// Relative image paths are taken from the description's folder.
struct MachineDesc {
    struct Controller {
        std::string kind;  // "ehci", "ohci", "uhci"
        std::string id;
        u32 companions = 0;
        bool biosOwned = false;
    };
    struct UsbDevice {
        std::string kind;  // "usb-storage", "usb-bot", "usb-mouse", "usb-hub", "usb-kbd", "usb-floppy"
        std::string id, bus, port, image, serial;
        std::vector<std::string> moreUnits;  // usb-bot: the images of LUN 1, 2, ...
        u32 blockSize = 512;
        bool removable = false;
        bool writeProtected = false;
    };
    struct Drive {
        std::string name, image;
    };
    struct Fault {
        std::string controller;
        u32 offset = 0, mask = 0, value = 0;
    };

    u32 memoryMiB = 128;
    u32 hwMask = 0;
    std::vector<Controller> controllers;
    std::vector<UsbDevice> devices;
    std::vector<Drive> drives;
    std::vector<Fault> faults;

    // False with a message in *error when the file is unreadable or an entry is bad.
    static bool load(const std::string& path, MachineDesc* out, std::string* error);
    static bool parse(const std::string& text, const std::string& folder, MachineDesc* out, std::string* error);

    // True for a booted drive name our block service publishes: "IDE" + controller
    // + channel + device, "SCSI" + controller + target + "0", "FW" + controller +
    // "BD" + unit, "AHCI" + controller + port + "0" (hexadecimal digits in their
    // ranges) and "/dev/floppy/0".
    static bool bootedDriveName(const std::string& name);

    // QEMU's arguments for this machine (program name not included). dir is the
    // broker's private folder: guest RAM file, sockets and the halting disk.
    std::vector<std::string> qemuArgs(const std::string& dir) const;
    // The socket in dir on which a stand-in device of that id answers QEMU.
    static std::string standInSocket(const std::string& dir, const std::string& id);
    // A value QEMU's option parser takes as one (commas doubled).
    static std::string escapeOption(const std::string& value);
};
