/*
 * Runs a USB host program beside a broker whose configuration text is composed here, and checks
 * with gtest what the program logs and publishes. Scenarios with a stick first build a Scene,
 * which writes the image and sets the run folder, then start the broker, then the host. They wait
 * for log lines or published names before comparing the stick's blocks with the image. Expected
 * names contain the device number, so the order in which devices appear matters. A failed ASSERT
 * leaves the scenario early, and the destructors end what was started.
 */
#include "UsbScenarios.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include "platform/devicesvc/DeviceService.h"

namespace testsupport {

namespace {
constexpr u32 IMAGE_BYTES = 2 << 20;

// A private run folder for the services' names, and the stick's image.
struct Scene {
    // A scenario declares its Scene before the broker and the host, so these directories are
    // destroyed after both have ended.
    TempDir files, names;
    std::vector<u8> image;
    Scene() {
        // The final 1 replaces a value that is already set. This must happen before the broker and
        // the host start.
        setenv("XDG_RUNTIME_DIR", names.path().c_str(), 1);
        image = writePatternImage(stickImage(), IMAGE_BYTES, 3);
    }
    // The variable is removed, not put back to an earlier value.
    ~Scene() { unsetenv("XDG_RUNTIME_DIR"); }
    std::string stickImage() const { return files.file("stick.img"); }
};

std::string report(const UsbHostRun& host, const UsbHostKind& kind) {
    return host.log(std::string(kind.program) + ".log") + host.output();
}

// The log holds the stick's enumeration lines: channel index and endpoint number.
void expectEndpointLines(const std::string& log) {
    // The newlines on both sides make each text match a whole line: without the last one,
    // "Endpoint 1 is 1" would also match "Endpoint 1 is 12".
    for (const char* line : {"\nEndpoint 0 is 0\n", "\nEndpoint 1 is 1\n", "\nEndpoint 2 is 2\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " missing in\n" << log;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
void expectQmp(const std::string& json) {
    std::string answer;
    // A refused command is recorded with its answer, but the scenario goes on.
    EXPECT_TRUE(qmp(json, &answer)) << json << "\n" << answer;
}
}  // namespace

// The last digit is the unit, here always 0: type "OHCI" and device 1 give "USBOHCI0BD10".
std::string blockName(const char* type, u32 device) {
    return std::string("USB") + type + "0BD" + std::to_string(device) + "0";
}

std::string mouseName(const char* type, u32 device) {
    return std::string("USB") + type + "0MOUSE" + std::to_string(device);
}

// The id names both the block node and the USB device, so the node must be added before the device
// whose drive refers to it. The strings enter the JSON unescaped and must hold no quotes or
// backslashes.
void plugStick(const std::string& bus, const std::string& port, const std::string& id, const std::string& image) {
    expectQmp("{\"execute\":\"blockdev-add\",\"arguments\":{\"driver\":\"raw\",\"node-name\":\"" + id +
              "\",\"file\":{\"driver\":\"file\",\"filename\":\"" + image + "\"}}}");
    // QEMU calls the bus of a controller with id "ohci" "ohci.0". A port such as "1.2" means port
    // 2 of the hub on root port 1.
    expectQmp("{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-storage\",\"bus\":\"" + bus +
              ".0\",\"drive\":\"" + id + "\",\"id\":\"" + id + "\",\"port\":\"" + port + "\"}}");
}

void plugMouse(const std::string& bus, const std::string& port, const std::string& id) {
    expectQmp("{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-mouse\",\"bus\":\"" + bus +
              ".0\",\"id\":\"" + id + "\",\"port\":\"" + port + "\"}}");
}

// Success means only that QEMU took the command, so the scenarios wait afterwards for the
// published names to go.
void unplug(const std::string& id) { expectQmp("{\"execute\":\"device_del\",\"arguments\":{\"id\":\"" + id + "\"}}"); }

void stickAndMouseOnRootPorts(const UsbHostKind& kind) {
    Scene scene;
    std::string c = kind.controller;
    // The controller's kind also serves as its id, which the bus entries refer to. The stick on
    // port 1 is expected as device 1, the mouse on port 2 as device 2.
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
    // Read only now, when the stick has been set up and its enumeration lines can be expected in
    // the log.
    expectEndpointLines(host.log(std::string(kind.program) + ".log"));

    unplug("mouse");
    EXPECT_TRUE(waitForChannelGone(mouseName(kind.type, 2), HANG_MS));
    unplug("stick");
    EXPECT_TRUE(waitForChannelGone(blockName(kind.type, 1), HANG_MS));
    // The reference obtained before unplugging is still held here, and must report an empty
    // device.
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
    // The hub starts empty. Waiting for its number before plugging anything in keeps number 1 for
    // the hub.
    ASSERT_TRUE(host.waitForLog(std::string(kind.program) + ".log", "DEVICE ID 1", HANG_MS)) << report(host, kind);
    // The stick goes in before the mouse because the names below expect numbers 2 and 3.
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
    // The mouse gets no command of its own: its name must go because its hub went.
    unplug("hub");
    EXPECT_TRUE(waitForChannelGone(mouseName(kind.type, 3), HANG_MS)) << "everything behind the hub goes";
}

void unitsBehindAHubSetUpBySignal(const UsbHostKind& kind, const std::string& controllers, const std::string& bus,
                                  const char* host) {
    Scene scene;
    constexpr u32 UNIT_BYTES = 1 << 20;
    // The seeds 7 and 11 differ from each other and from the stick's 3, so data read from the
    // wrong unit fails the comparison.
    std::vector<u8> lun0 = writePatternImage(scene.files.file("lun0.img"), UNIT_BYTES, 7);
    std::vector<u8> lun1 = writePatternImage(scene.files.file("lun1.img"), UNIT_BYTES, 11);
    BrokerRun broker(controllers + "[usb-hub]\nid=hub\nbus=" + bus + "\nport=1\n[usb-storage]\nid=stick\nbus=" + bus +
                     "\nport=1.1\nimage=" + scene.stickImage() + "\n[usb-bot]\nid=bot\nbus=" + bus +
                     "\nport=1.2\nimage=" + scene.files.file("lun0.img") + "\nimage1=" + scene.files.file("lun1.img") +
                     "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun run(broker, host);
    // The log is named after kind.program, not after the program started, which may be a different
    // one.
    std::string file = std::string(kind.program) + ".log";
    // Reads the log anew at each call, so a failure shows its state at that moment.
    auto why = [&] { return run.log(file) + run.output(); };
    ASSERT_TRUE(run.waitForLog(file, " PORTS STARTED ON DEVICE 1\n", HANG_MS)) << why();
    // The hub is device 1, the stick behind it 2, the usb-bot 3; the set-up
    // of each ends well within its backstop (a root port's takes about 2 s,
    // a timed-out wait 10 s per unit).
    const std::string stickDone = "DEVICE ON HUB PORT 0: number 2, init 0\n";
    const std::string botDone = "DEVICE ON HUB PORT 1: number 3, init 0\n";
    // 7 s is shorter than a single unit's timed-out wait of 10 s, so a set-up that ends only by
    // timeout fails here.
    ASSERT_TRUE(run.waitForLog(file, stickDone, 7000)) << why();
    ASSERT_TRUE(run.waitForLog(file, botDone, 7000)) << why();
    std::string log = run.log(file);
    // One "Device:" line must precede the stick's end of set-up. Before the usb-bot's there must
    // be three: the stick's one and one for each of its two units.
    EXPECT_EQ(count(log.substr(0, log.find(stickDone)), "\nDevice: "), 1u) << log;
    EXPECT_EQ(count(log.substr(0, log.find(botDone)), "\nDevice: "), 3u) << log;
    expectEndpointLines(log);
    std::string reason;
    Ref<BlockDev> stick = waitForBlockDev(blockName(kind.type, 2), HANG_MS);
    ASSERT_TRUE(stick) << why();
    EXPECT_TRUE(readsEqual(stick, scene.image, &reason)) << reason;
    const std::vector<u8>* units[] = {&lun0, &lun1};
    for (u32 unit = 0; unit < 2; ++unit) {
        // blockName() always ends in unit 0, so the name is built here: for type "OHCI", device 3
        // has "USBOHCI0BD30" and "USBOHCI0BD31".
        std::string name = std::string("USB") + kind.type + "0BD3" + std::to_string(unit);
        Ref<BlockDev> d = waitForBlockDev(name, HANG_MS);
        ASSERT_TRUE(d) << name << "\n" << why();
        EXPECT_TRUE(readsEqual(d, *units[unit], &reason)) << name << ": " << reason;
    }
}

void stickWithoutInterruptLines(const UsbHostKind& kind) {
    Scene scene;
    std::string c = kind.controller;
    BrokerRun broker("[machine]\nhwmask=0x100000\n[" + c + "]\nid=" + c + "\n[usb-storage]\nid=stick\nbus=" + c +
                     "\nport=1\nimage=" + scene.stickImage() + "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, kind.program);
    // There is no wait for a log line first: the published block device itself shows that set-up
    // worked by polling.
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
    // waitForExit() gives -1 for a program that keeps running, so this catches a hang as well as a
    // bad status. The log is complete once it returns.
    EXPECT_EQ(host.waitForExit(HANG_MS), 0);
    std::string log = host.log(std::string(kind.program) + ".log");
    EXPECT_EQ(log.find("UP AND RUNNING"), std::string::npos) << log;
    EXPECT_EQ(log.find("USB-CONTROLLER FOUND"), std::string::npos) << log;
    EXPECT_FALSE(DeviceClient::create(String::create(std::string("USB") + kind.type + "0"), 0))
        << "no device service in legacy-only mode";
}

}  // namespace testsupport
