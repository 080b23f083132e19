// The OHCI host program on QEMU's pci-ohci: a stick and a mouse on its root
// ports, the same behind a usb-hub, plugged and unplugged through QMP.
#include <gtest/gtest.h>
#include <cstdlib>
#include "tests/support/UsbHostRun.h"
#include "platform/devicesvc/DeviceService.h"

using namespace testsupport;

namespace {

constexpr u32 IMAGE_BYTES = 2 << 20;
constexpr u32 ENUMERATION_MS = 15000;

std::string report(const UsbHostRun& host) { return host.log("ohcihost.log") + host.output(); }

class OhciOnQemu : public ::testing::Test {
protected:
    void SetUp() override {
        // The device services' names belong to this test alone.
        setenv("XDG_RUNTIME_DIR", names.path().c_str(), 1);
        image = writePatternImage(files.file("stick.img"), IMAGE_BYTES, 3);
    }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    std::string machine(const std::string& devices) { return "[ohci]\nid=ohci\n" + devices; }
    TempDir files, names;
    std::vector<u8> image;
};

}  // namespace

TEST_F(OhciOnQemu, StickAndMouseOnRootPortsComeAndGo) {
    BrokerRun broker(machine("[usb-storage]\nid=stick\nbus=ohci\nport=1\nimage=" + files.file("stick.img") +
                             "\n[usb-mouse]\nid=mouse\nbus=ohci\nport=2\n"));
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, "ohcihost");
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitForLog("ohcihost.log", "OHCI USB-CONTROLLER UP AND RUNNING: 0", 10000)) << report(host);
    Ref<BlockDev> stick = waitForBlockDev("USBOHCI0BD10", ENUMERATION_MS);
    ASSERT_TRUE(stick) << report(host);
    EXPECT_EQ(stick->controller()->str(), "USB 1.1 (OHCI)");
    std::string why;
    EXPECT_TRUE(readsEqual(stick, image, &why)) << why;
    EXPECT_TRUE(waitForChannel("USBOHCI0MOUSE2", ENUMERATION_MS)) << report(host);

    std::string answer;
    ASSERT_TRUE(qmp("{\"execute\":\"device_del\",\"arguments\":{\"id\":\"mouse\"}}", &answer)) << answer;
    EXPECT_TRUE(waitForChannelGone("USBOHCI0MOUSE2", 5000));
    ASSERT_TRUE(qmp("{\"execute\":\"device_del\",\"arguments\":{\"id\":\"stick\"}}", &answer)) << answer;
    EXPECT_TRUE(waitForChannelGone("USBOHCI0BD10", 5000));
    EXPECT_EQ(stick->blockCount(), 0u) << "an unplugged stick answers nothing";
    EXPECT_TRUE(host.waitForLog("ohcihost.log", "DEVICE UNPLUGGED: 0", 3000)) << report(host);
}

TEST_F(OhciOnQemu, DevicesBehindAHub) {
    BrokerRun broker(machine("[usb-hub]\nid=hub\nbus=ohci\nport=1\n"));
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, "ohcihost");
    ASSERT_TRUE(host.waitForLog("ohcihost.log", "DEVICE ID 1", ENUMERATION_MS)) << report(host);
    std::string answer;
    ASSERT_TRUE(
        qmp("{\"execute\":\"blockdev-add\",\"arguments\":{\"driver\":\"raw\",\"node-name\":\"hot\","
            "\"file\":{\"driver\":\"file\",\"filename\":\"" +
                files.file("stick.img") + "\"}}}",
            &answer))
        << answer;
    ASSERT_TRUE(
        qmp("{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-storage\",\"bus\":\"ohci.0\","
            "\"drive\":\"hot\",\"id\":\"stick\",\"port\":\"1.1\"}}",
            &answer))
        << answer;
    ASSERT_TRUE(
        qmp("{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-mouse\",\"bus\":\"ohci.0\","
            "\"id\":\"mouse\",\"port\":\"1.2\"}}",
            &answer))
        << answer;
    Ref<BlockDev> stick = waitForBlockDev("USBOHCI0BD20", ENUMERATION_MS);
    ASSERT_TRUE(stick) << report(host);
    std::string why;
    EXPECT_TRUE(readsEqual(stick, image, &why)) << why;
    EXPECT_TRUE(waitForChannel("USBOHCI0MOUSE3", ENUMERATION_MS)) << report(host);
    ASSERT_TRUE(qmp("{\"execute\":\"device_del\",\"arguments\":{\"id\":\"stick\"}}", &answer)) << answer;
    EXPECT_TRUE(waitForChannelGone("USBOHCI0BD20", 8000)) << report(host);
    EXPECT_TRUE(waitForChannel("USBOHCI0MOUSE3", 100)) << "the mouse stays";
}

TEST_F(OhciOnQemu, LegacyOffOnlyTakesTheControllerAndEnds) {
    BrokerRun broker(machine(""));
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, "ohcihost", {"legacyoff"});
    EXPECT_EQ(host.waitForExit(10000), 0);
    std::string log = host.log("ohcihost.log");
    EXPECT_EQ(log.find("UP AND RUNNING"), std::string::npos) << log;
    EXPECT_EQ(log.find("NO OHCI USB-CONTROLLER FOUND"), std::string::npos) << log;
    EXPECT_FALSE(DeviceClient::create(String::create("USBOHCI0"), 0)) << "no device service in legacy-only mode";
}
