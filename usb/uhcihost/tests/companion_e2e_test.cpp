// EHCI with its UHCI companion on QEMU: ehcihost runs the companion's
// hand-off and starts it; high-speed devices stay on EHCI, full-speed ones
// (a usb-hub with a stick and a mouse behind it) land on the companion.
#include <gtest/gtest.h>
#include <cstdlib>
#include "tests/support/UsbScenarios.h"
#include "platform/devicesvc/DeviceService.h"

using namespace testsupport;

namespace {

constexpr u32 IMAGE_BYTES = 2 << 20;

class CompanionOnQemu : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", names.path().c_str(), 1);
        fast = writePatternImage(files.file("fast.img"), IMAGE_BYTES, 5);
        slow = writePatternImage(files.file("slow.img"), IMAGE_BYTES, 9);
    }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    std::string report(const UsbHostRun& host) {
        return host.log("ehcihost.log") + host.log("uhcihost.log") + host.output();
    }
    TempDir files, names;
    std::vector<u8> fast, slow;
};

}  // namespace

TEST_F(CompanionOnQemu, FullSpeedDevicesLandOnTheCompanion) {
    BrokerRun broker("[ehci]\nid=ehci\ncompanions=1\n[usb-storage]\nid=fast\nbus=ehci\nport=1\nimage=" +
                     files.file("fast.img") + "\n[usb-hub]\nid=hub\nbus=ehci\nport=2\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, "ehcihost");
    ASSERT_TRUE(host.started());
    Ref<BlockDev> onEhci = waitForBlockDev("USBEHCI0BD10", HANG_MS);
    ASSERT_TRUE(onEhci) << report(host);
    EXPECT_EQ(onEhci->controller()->str(), "USB 2.0 (EHCI)");
    std::string why;
    EXPECT_TRUE(readsEqual(onEhci, fast, &why)) << why;
    EXPECT_TRUE(host.waitForLog("uhcihost.log", "UHCI USB-CONTROLLER UP AND RUNNING: 0", HANG_MS)) << report(host);

    plugStick("ehci", "2.1", "slow", files.file("slow.img"));
    plugMouse("ehci", "2.2", "mouse");
    // The hub is device 1 of the companion, the stick behind it 2, the mouse 3.
    Ref<BlockDev> onCompanion = waitForBlockDev("USBUHCI0BD20", HANG_MS);
    ASSERT_TRUE(onCompanion) << report(host);
    EXPECT_EQ(onCompanion->controller()->str(), "USB 1.0 (UHCI)");
    EXPECT_TRUE(readsEqual(onCompanion, slow, &why)) << why;
    EXPECT_TRUE(waitForChannel("USBUHCI0MOUSE3", HANG_MS)) << report(host);

    // The hub unplugged: everything behind it goes; the stick on EHCI stays.
    unplug("hub");
    EXPECT_TRUE(waitForChannelGone("USBUHCI0MOUSE3", HANG_MS)) << report(host);
    EXPECT_TRUE(waitForChannelGone("USBUHCI0BD20", HANG_MS)) << report(host);
    EXPECT_EQ(onEhci->blockCount(), IMAGE_BYTES / 512u);
}

TEST_F(CompanionOnQemu, FullSpeedModeLeavesEveryPortToTheCompanion) {
    BrokerRun broker("[ehci]\nid=ehci\ncompanions=1\n[usb-storage]\nid=fast\nbus=ehci\nport=1\nimage=" +
                     files.file("fast.img") + "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, "ehcihost", {"fullspeed"});
    Ref<BlockDev> stick = waitForBlockDev("USBUHCI0BD10", HANG_MS);
    ASSERT_TRUE(stick) << report(host);
    std::string why;
    EXPECT_TRUE(readsEqual(stick, fast, &why)) << why;
    EXPECT_FALSE(BlockDev::create(String::create("USBEHCI0BD10")));
}

TEST_F(CompanionOnQemu, TheMaskKeepsTheCompanionProgramFromRunning) {
    BrokerRun broker("[machine]\nhwmask=0x40\n[ehci]\nid=ehci\ncompanions=1\n[usb-hub]\nid=hub\nbus=ehci\nport=1\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, "ehcihost");
    ASSERT_TRUE(host.waitForLog("ehcihost.log", "FULL-SPEED DEVICE ATTACHED", HANG_MS)) << report(host);
    // The companion was taken from the BIOS only: its run ended, nothing serves the hub.
    Thd::sleep(2500);
    std::string log = host.log("uhcihost.log");
    EXPECT_EQ(log.find("UP AND RUNNING"), std::string::npos) << log;
    EXPECT_FALSE(DeviceClient::create(String::create("USBUHCI0"), 0));
}

TEST_F(CompanionOnQemu, UnitsBehindAHubSetUpBySignal) {
    const UsbHostKind companion{"uhcihost", "ehci", "UHCI", "USB 1.0 (UHCI)"};
    unitsBehindAHubSetUpBySignal(companion, "[ehci]\nid=ehci\ncompanions=1\n", "ehci", "ehcihost");
}
