/*
 * Checks how a machine description in INI text is parsed and turned into a QEMU command line. The
 * tests parse a text against a base folder, look at the fields of the result, then search the list
 * from qemuArgs() for whole arguments, so the order of options within one argument counts as well.
 * Refused descriptions must fail with a message that mentions the section. No QEMU is started.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include "hwlink/MachineDesc.h"

namespace {
bool has(const std::vector<std::string>& args, const std::string& a) {
    return std::find(args.begin(), args.end(), a) != args.end();
}
}  // namespace

TEST(MachineDesc, ControllersDevicesAndDrivesBecomeQemuArguments) {
    MachineDesc m;
    std::string error;
    ASSERT_TRUE(
        MachineDesc::parse("[machine]\nmemory=256\nhwmask=0x100040\n[ehci]\nid=e\ncompanions=2\n[ohci]\n"
                           "[usb-storage]\nid=s\nbus=e\nport=2\nimage=a,b.img\nblocksize=4096\nremovable=1\n"
                           "[usb-floppy]\nid=f\nbus=ohci1\nport=1\nimage=fd.img\nwriteprotect=1\n"
                           "[drive]\nname=IDE010\nimage=/abs/d.img\n",
                           "/desc", &m, &error))
        << error;
    EXPECT_EQ(m.memoryMiB, 256u);
    EXPECT_EQ(m.hwMask, 0x100040u);
    ASSERT_EQ(m.controllers.size(), 2u);
    // The [ohci] section has no id, so it gets its kind and its position among all controllers: 1,
    // although it is the first OHCI. Devices name their bus by this id.
    EXPECT_EQ(m.controllers[1].id, "ohci1");
    ASSERT_EQ(m.drives.size(), 1u);
    EXPECT_EQ(m.drives[0].image, "/abs/d.img");
    std::vector<std::string> a = m.qemuArgs("/run/x");
    // Each companion serves two ports counted from 0, so the second one starts at port 2.
    EXPECT_TRUE(has(a, "ich9-usb-uhci2,id=e-uhci2,masterbus=e.0,firstport=2"));
    EXPECT_TRUE(has(a, "pci-ohci,id=ohci1"));
    // QEMU splits options at commas and reads a doubled one as a literal comma. The relative path
    // is joined to the base folder, while the absolute one above stays as it was.
    EXPECT_TRUE(has(a, "if=none,id=drv-s,format=raw,file=/desc/a,,b.img")) << "a comma in a path stays in the path";
    EXPECT_TRUE(has(a,
                    "usb-storage,id=s,bus=e.0,port=2,drive=drv-s,logical_block_size=4096,"
                    "physical_block_size=4096,removable=on"));
    EXPECT_TRUE(has(a, "ide-hd,drive=halt,bootindex=0")) << "the halting disk boots first";
    // The stand-in floppy drive: a redirected device whose socket the broker serves.
    ASSERT_EQ(m.devices.size(), 2u);
    EXPECT_EQ(m.devices[1].image, "/desc/fd.img");
    EXPECT_TRUE(m.devices[1].writeProtected);
    EXPECT_TRUE(has(a, "socket,id=chr-f,path=" + MachineDesc::standInSocket("/run/x", "f")));
    EXPECT_TRUE(has(a, "usb-redir,id=f,bus=ohci1.0,chardev=chr-f,port=1"));
}

TEST(MachineDesc, ABulkOnlyDeviceHasADiskPerUnit) {
    MachineDesc m;
    std::string error;
    ASSERT_TRUE(
        MachineDesc::parse("[ehci]\nid=e\n[usb-bot]\nid=b\nbus=e\nport=1\nimage=u0.img\nimage1=u1.img\n"
                           "blocksize=4096\n",
                           "/d", &m, &error))
        << error;
    std::vector<std::string> a = m.qemuArgs("/run/x");
    // An argument that is not in the list gets the list's size as its position. A missing disk
    // would therefore pass the order check below, which is why has() looks for it first.
    auto at = [&](const std::string& s) { return std::find(a.begin(), a.end(), s) - a.begin(); };
    EXPECT_TRUE(has(a, "usb-bot,id=b,bus=e.0,port=1"));
    EXPECT_TRUE(has(a, "if=none,id=drv-b-1,format=raw,file=/d/u1.img"));
    const std::string lun1 =
        "scsi-hd,bus=b.0,scsi-id=0,lun=1,drive=drv-b-1,logical_block_size=4096,"
        "physical_block_size=4096";
    EXPECT_TRUE(has(a, lun1));
    EXPECT_LT(at("usb-bot,id=b,bus=e.0,port=1"), at(lun1)) << "the bus before its disks";
    EXPECT_FALSE(MachineDesc::parse("[ehci]\n[usb-bot]\nbus=ehci0\nimage=x\nremovable=1\n", ".", &m, &error));
}

TEST(MachineDesc, BadEntriesAreRefusedWithTheirSection) {
    // Each text ends in the entry that should be refused; sections before it supply what that
    // entry refers to, such as the bus.
    const char* const bad[] = {
        "[floppy]\n",                                                             // unknown kind
        "[usb-mouse]\nbus=ehci\n",                                                // bus not described
        "[ehci]\nid=a,b\n",                                                       // id with a comma
        "[ehci]\n[usb-mouse]\nbus=ehci0\nport=1,x=y\n",                           // port with options
        "[ohci]\ncompanions=1\n",                                                 // companions on OHCI
        "[machine]\nmemory=99999\n",                                              // memory out of range
        "[ehci]\n[usb-storage]\nbus=ehci0\n",                                     // storage without image
        "[drive]\nname=IDE020\nimage=x\n",                                        // channel 2 does not exist
        "[drive]\nname=SCSI001\nimage=x\n",                                       // SCSI names end in 0
        "[drive]\nname=IDE000\nimage=x\n[drive]\nname=IDE000\nimage=y\n",         // twice
        "[fault]\ncontroller=ehci\noffset=0x0\nmask=0x1\nvalue=0x1\n",            // no such controller
        "[ehci]\nid=e\n[fault]\ncontroller=e\noffset=16\nmask=0x1\nvalue=0x1\n",  // offset not hexadecimal
    };
    for (const char* text : bad) {
        // A fresh description for each text, so nothing parsed earlier can cause or hide a
        // refusal.
        MachineDesc m;
        std::string error;
        EXPECT_FALSE(MachineDesc::parse(text, ".", &m, &error)) << text;
        EXPECT_NE(error.find("section"), std::string::npos) << text;
    }
    // Accepted and refused names lie close together: AHCI770 passes and AHCI800 does not, IDE000
    // passes while IDE00 is a digit short and ide000 has the wrong case.
    for (const char* name : {"IDE000", "IDEF11", "SCSIFF0", "FW3BDF", "AHCI770", "/dev/floppy/0"})
        EXPECT_TRUE(MachineDesc::bootedDriveName(name)) << name;
    for (const char* name : {"IDE00", "ide000", "FW4BD0", "AHCI800", "USBEHCI0BD10", "/dev/floppy/1"})
        EXPECT_FALSE(MachineDesc::bootedDriveName(name)) << name;
}
