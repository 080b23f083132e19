#include "UsbScenarios.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include "platform/devicesvc/DeviceService.h"

namespace testsupport {

namespace {
constexpr u32 IMAGE_BYTES = 2 << 20;

// A private run folder for the services' names, and the stick's image.
struct Scene {
    TempDir files, names;
    std::vector<u8> image;
    Scene() {
        setenv("XDG_RUNTIME_DIR", names.path().c_str(), 1);
        image = writePatternImage(stickImage(), IMAGE_BYTES, 3);
    }
    ~Scene() { unsetenv("XDG_RUNTIME_DIR"); }
    std::string stickImage() const { return files.file("stick.img"); }
};

std::string report(const UsbHostRun& host, const UsbHostKind& kind) {
    return host.log(std::string(kind.program) + ".log") + host.output();
}

void expectQmp(const std::string& json) {
    std::string answer;
    EXPECT_TRUE(qmp(json, &answer)) << json << "\n" << answer;
}
}  // namespace

std::string blockName(const char* type, u32 device) {
    return std::string("USB") + type + "0BD" + std::to_string(device) + "0";
}

std::string mouseName(const char* type, u32 device) {
    return std::string("USB") + type + "0MOUSE" + std::to_string(device);
}

void plugStick(const std::string& bus, const std::string& port, const std::string& id, const std::string& image) {
    expectQmp("{\"execute\":\"blockdev-add\",\"arguments\":{\"driver\":\"raw\",\"node-name\":\"" + id +
              "\",\"file\":{\"driver\":\"file\",\"filename\":\"" + image + "\"}}}");
    expectQmp("{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-storage\",\"bus\":\"" + bus +
              ".0\",\"drive\":\"" + id + "\",\"id\":\"" + id + "\",\"port\":\"" + port + "\"}}");
}

void plugMouse(const std::string& bus, const std::string& port, const std::string& id) {
    expectQmp("{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-mouse\",\"bus\":\"" + bus +
              ".0\",\"id\":\"" + id + "\",\"port\":\"" + port + "\"}}");
}

void unplug(const std::string& id) { expectQmp("{\"execute\":\"device_del\",\"arguments\":{\"id\":\"" + id + "\"}}"); }

void stickAndMouseOnRootPorts(const UsbHostKind& kind) {
    Scene scene;
    std::string c = kind.controller;
    BrokerRun broker("[" + c + "]\nid=" + c + "\n[usb-storage]\nid=stick\nbus=" + c +
                     "\nport=1\nimage=" + scene.stickImage() + "\n[usb-mouse]\nid=mouse\nbus=" + c + "\nport=2\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, kind.program);
    ASSERT_TRUE(host.started());
    std::string up = std::string(kind.type) + " USB-CONTROLLER UP AND RUNNING: 0";
    ASSERT_TRUE(host.waitForLog(std::string(kind.program) + ".log", up, HANG_MS)) << report(host, kind);
    Ref<BlockDev> stick = waitForBlockDev(blockName(kind.type, 1), HANG_MS);
    ASSERT_TRUE(stick) << report(host, kind);
    EXPECT_EQ(stick->controller()->str(), kind.busText);
    std::string why;
    EXPECT_TRUE(readsEqual(stick, scene.image, &why)) << why;
    EXPECT_TRUE(waitForChannel(mouseName(kind.type, 2), HANG_MS)) << report(host, kind);

    unplug("mouse");
    EXPECT_TRUE(waitForChannelGone(mouseName(kind.type, 2), HANG_MS));
    unplug("stick");
    EXPECT_TRUE(waitForChannelGone(blockName(kind.type, 1), HANG_MS));
    EXPECT_EQ(stick->blockCount(), 0u) << "an unplugged stick answers nothing";
    EXPECT_TRUE(host.waitForLog(std::string(kind.program) + ".log", "DEVICE UNPLUGGED: 0", HANG_MS))
        << report(host, kind);
}

void devicesBehindAHub(const UsbHostKind& kind) {
    Scene scene;
    std::string c = kind.controller;
    BrokerRun broker("[" + c + "]\nid=" + c + "\n[usb-hub]\nid=hub\nbus=" + c + "\nport=1\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, kind.program);
    ASSERT_TRUE(host.waitForLog(std::string(kind.program) + ".log", "DEVICE ID 1", HANG_MS)) << report(host, kind);
    plugStick(c, "1.1", "stick", scene.stickImage());
    plugMouse(c, "1.2", "mouse");
    // The hub is device 1, the stick behind it 2, the mouse 3.
    Ref<BlockDev> stick = waitForBlockDev(blockName(kind.type, 2), HANG_MS);
    ASSERT_TRUE(stick) << report(host, kind);
    std::string why;
    EXPECT_TRUE(readsEqual(stick, scene.image, &why)) << why;
    EXPECT_TRUE(waitForChannel(mouseName(kind.type, 3), HANG_MS)) << report(host, kind);
    unplug("stick");
    EXPECT_TRUE(waitForChannelGone(blockName(kind.type, 2), HANG_MS)) << report(host, kind);
    EXPECT_TRUE(waitForChannel(mouseName(kind.type, 3), HANG_MS)) << "the mouse stays";
    unplug("hub");
    EXPECT_TRUE(waitForChannelGone(mouseName(kind.type, 3), HANG_MS)) << "everything behind the hub goes";
}

void stickWithoutInterruptLines(const UsbHostKind& kind) {
    Scene scene;
    std::string c = kind.controller;
    BrokerRun broker("[machine]\nhwmask=0x100000\n[" + c + "]\nid=" + c + "\n[usb-storage]\nid=stick\nbus=" + c +
                     "\nport=1\nimage=" + scene.stickImage() + "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, kind.program);
    Ref<BlockDev> stick = waitForBlockDev(blockName(kind.type, 1), HANG_MS);
    ASSERT_TRUE(stick) << report(host, kind);
    std::string why;
    EXPECT_TRUE(readsEqual(stick, scene.image, &why)) << why;
}

void legacyOffOnlyTakesTheController(const UsbHostKind& kind) {
    std::string c = kind.controller;
    BrokerRun broker("[" + c + "]\nid=" + c + "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, kind.program, {"legacyoff"});
    EXPECT_EQ(host.waitForExit(HANG_MS), 0);
    std::string log = host.log(std::string(kind.program) + ".log");
    EXPECT_EQ(log.find("UP AND RUNNING"), std::string::npos) << log;
    EXPECT_EQ(log.find("USB-CONTROLLER FOUND"), std::string::npos) << log;
    EXPECT_FALSE(DeviceClient::create(String::create(std::string("USB") + kind.type + "0"), 0))
        << "no device service in legacy-only mode";
}

}  // namespace testsupport
