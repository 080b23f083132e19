// The EHCI host against QEMU's ich9-usb-ehci1 through the hardware link: the
// controller in this process (its transfers checked against the stick's image
// file), and the ehcihost program as the booted setting starts it.
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <random>
#include "usb/ehcihost/EHCIHostController.h"
#include "usb/usbcore/USBServiceRegistry.h"
#include "platform/devicesvc/DeviceService.h"
#include "hwlink/HwLink.h"
#include "platform/inifile/IniFile.h"
#include "platform/loader/Binary.h"
#include "platform/loader/ProgramRun.h"
#include "platform/pciheader/PCIHeader.h"
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"
#include "tests/support/BrokerRun.h"

using testsupport::BrokerRun;
using testsupport::HANG_MS;
using testsupport::TempDir;
using testsupport::waitUntil;

namespace {

// 4 MiB are 8192 blocks of 512 bytes, so every block address used below must stay under 8192; the
// highest read covers blocks 8063 to 8190.
constexpr u32 IMAGE_BYTES = 4 << 20;

std::string makeImage(const std::string& path) {
    std::string bytes(IMAGE_BYTES, '\0');
    // The fixed seed gives the same image on each run, and its irregular bytes make a read from a
    // wrong block or a misplaced qTD buffer show up in the comparison.
    std::mt19937 rng(36);
    for (char& c : bytes) c = char(rng());
    testsupport::writeFile(path, bytes);
    return bytes;
}

void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
u32 get32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Raw bulk-only commands on the stick's two bulk channels.
struct Stick {
    Ref<USBDeviceInt> device;
    Ref<USBChannelInt> in, out;
    Ref<USBMemInt> cbw, csw, data;
    u32 tag = 1;

    bool open(const Ref<USBHubInt>& hub, const Ref<USBDeviceInt>& d) {
        device = d;
        // Channel 0 is the default control channel, so the search for the bulk pair starts at 1
        // and runs up to and including the endpoint count.
        for (u8 c = 1; c <= d->endpointCount(); ++c) {
            Ref<USBChannelInt> ch = d->channel(c);
            if (ch && ch->transferType() == USB_BULK) (ch->direction() == USB_IN ? in : out) = ch;
        }
        cbw = hub->allocMemory(64);
        csw = hub->allocMemory(64);
        // The data buffer is 128 KiB, twice the largest read made here (128 blocks, 64 KiB).
        data = hub->allocMemory(0x20000);
        return in && out && cbw && csw && data;
    }

    // Builds the 31-byte command wrapper: signature, tag, data length, direction flag, command
    // length and the command itself from byte 15. The clearing leaves the unit number at byte 13
    // zero and pads commands shorter than 16 bytes. The result is true when all 31 bytes went out;
    // the caller must still fetch the data and the status wrapper before the next command.
    bool sendCommand(const std::vector<u8>& cdb, u32 length, bool dataIn) {
        u8* p = cbw->data();
        std::memset(p, 0, 31);
        put32(p, 0x43425355);
        // The tag grows with each command and status() compares it, so a wrapper left over from an
        // earlier command does not count as an answer.
        put32(p + 4, ++tag);
        put32(p + 8, length);
        p[12] = dataIn ? 0x80 : 0;
        p[14] = u8(cdb.size());
        std::memcpy(p + 15, cdb.data(), cdb.size());
        return out->transferOut(cbw->address(), 31) == 31;
    }

    // CSW status, -1 when the wrapper is not the answer to the command.
    int status() {
        const u8* s = csw->data();
        return get32(s) == 0x53425355 && get32(s + 4) == tag ? s[12] : -1;
    }

    // The command and its data in one pair transfer; the byte count read.
    int readPair(const std::vector<u8>& cdb, u32 length) {
        // A negative value cannot be mistaken for one of the byte counts that the tests expect.
        if (!sendCommand(cdb, length, true)) return -100;
        // The old wrapper is wiped first, so status() gives -1 if the pair transfer brings in no
        // new one.
        std::memset(csw->data(), 0, 13);
        return in->asBulk()->transferInPair(data->address(), length, csw->address(), 13);
    }
};

// SCSI wants block address and count with the high byte first, unlike the little-endian wrapper:
// block 1000 becomes 0, 0, 0x03, 0xE8 and 128 blocks become 0, 0x80.
std::vector<u8> read10(u32 lba, u16 blocks) {
    return {0x28, 0, u8(lba >> 24), u8(lba >> 16), u8(lba >> 8), u8(lba), 0, u8(blocks >> 8), u8(blocks), 0};
}

// The ehcihost program on the test's broker, with a platform root of its own;
// ended by its process id at the end of the scope.
struct HostProgram {
    std::string root, logs;
    Ref<ProgramRun> run;
    std::string saved;
    bool hadRoot;

    // machine: the broker's description, so that the program sees its
    // hardware mask ("" for none).
    HostProgram(const TempDir& dir, const std::vector<std::string>& args, const std::string& machine = "")
        : root(dir.file("root")), logs(root + "/logs/") {
        // The spawned program inherits this process's environment, so the variables are set before
        // the spawn. The old root is kept, along with whether there was one, because an unset
        // variable and an empty one must be restored differently.
        const char* before = std::getenv("VELNAR_ROOT");
        hadRoot = before != nullptr;
        saved = before ? before : "";
        setenv("VELNAR_ROOT", root.c_str(), 1);
        if (!machine.empty()) setenv("VELNAR_MACHINE", machine.c_str(), 1);
        std::string program = Binary::programFolder() + "/ehcihost";
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        run = HostProcess::spawn(program, argv);
        // The machine description is meant for the child alone and is withdrawn once it has been
        // started; the root stays set until the destructor runs.
        unsetenv("VELNAR_MACHINE");
    }
    ~HostProgram() {
        // A wait of 0 just asks whether the program has already ended. If not, it gets SIGTERM and
        // five seconds, then SIGKILL, so that no host program keeps hold of a controller when the
        // next test begins.
        if (run && run->processId() > 0 && !run->wait(0)) {
            kill(run->processId(), SIGTERM);
            if (!run->wait(5000)) {
                kill(run->processId(), SIGKILL);
                run->wait(ALL_ONES32);
            }
        }
        if (hadRoot) setenv("VELNAR_ROOT", saved.c_str(), 1);
        else unsetenv("VELNAR_ROOT");
    }
    bool started() const { return run && run->processId() > 0; }
    std::string log() const { return testsupport::readFile(logs + "ehcihost.log"); }
    // Existence of the file is enough, since ehciMain creates the marker without writing to it,
    // after its controller passes are through.
    bool markerMade(u32 ms) const {
        return waitUntil([&] { return access((logs + "usb.init.log").c_str(), F_OK) == 0; }, ms);
    }
};

// A registry whose mass-storage row names the tests' class service, which
// takes the interface and sends nothing, so that the test owns the channels.
void useTestService(const TempDir& dir) {
    std::string ini = dir.file("usb.inf");
    testsupport::writeFile(ini, "[CLASS]\n08:50:06=usbtestservice\n03:02:01=usbtestservice\n");
    // This has to come before a controller is created, so that a device found straight away is
    // already matched against the test's rows.
    USBServiceRegistry::replaceInstance(USBServiceRegistry::create(IniFile::create(String::create(ini))));
}

}  // namespace

// One long scenario on a single controller, in which later steps depend on earlier ones: the stick
// is read, the mouse is used and unplugged, then the stick is unplugged and plugged again. The
// device counts checked on the way hold just at their place in this order.
TEST(EhciHost, EnumeratesTheStickAndReadsItsImage) {
    TempDir dir;
    std::string image = makeImage(dir.file("stick.img"));
    // Ports in the description count from 1 and the controller's indexes from 0: the stick on port
    // 2 is rootDevice(1), the mouse on port 3 is rootDevice(2) and the hub on port 4 is index 3.
    BrokerRun broker(
        "[ehci]\nid=ehci\ncompanions=3\n"
        "[usb-storage]\nid=stick\nbus=ehci\nport=2\nserial=S36\nimage=" +
        dir.file("stick.img") +
        "\n"
        "[usb-mouse]\nid=mouse\nbus=ehci\nport=3\n"
        "[usb-hub]\nid=hub\nbus=ehci\nport=4\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    useTestService(dir);
    StdIOCapture log;

    // The two passes follow ehciMain's order. The object of pass one is dropped at the end of this
    // statement, before the one that runs the controller is created.
    EXPECT_TRUE(EHCIHostController::create(0, false, true)) << "pass one";
    Ref<EHCIHostController> hc = EHCIHostController::create(0, false, false);
    ASSERT_TRUE(hc);
    ASSERT_TRUE(hc->isUp()) << log.text();
    // An empty result for the first index without a function is what ends the loop in
    // findControllers.
    EXPECT_FALSE(EHCIHostController::create(1, false, false)) << "one EHCI function";
    EXPECT_TRUE(DeviceClient::create(String::create("USBEHCI0"), 0)) << "its device service";
    EXPECT_EQ(hc->portCount(), 6u);
    EXPECT_TRUE(hc->interruptLine() > 0);

    // The wait asks for the manufacturer string as well as the device, because the checks below
    // need the string descriptors to have been read.
    ASSERT_TRUE(waitUntil([&] { return hc->rootDevice(1) && hc->rootDevice(1)->manufacturer(); }, HANG_MS))
        << log.text();
    Ref<USBDeviceInt> d = hc->rootDevice(1);
    EXPECT_EQ(d->speed(), USB_HIGH_SPEED);
    EXPECT_EQ(d->number(), 1);
    EXPECT_EQ(d->vendorId(), 0x46F4);
    EXPECT_EQ(d->productId(), 0x0001);
    ASSERT_TRUE(d->manufacturer() && d->product() && d->serialNumber());
    EXPECT_EQ(d->manufacturer()->str(), "QEMU");
    EXPECT_EQ(d->product()->str(), "QEMU USB HARDDRIVE");
    EXPECT_EQ(d->serialNumber()->str(), "S36");
    EXPECT_EQ(d->endpointCount(), 2);
    EXPECT_GE(hc->deviceCount(), 1u) << "the stick, and the mouse when it came first";

    // A control read on the default channel: the device descriptor.
    Ref<USBMemInt> desc = hc->allocMemory(64);
    Ref<USBChannelInt> c0 = d->channel(0);
    // GET_DESCRIPTOR for the device descriptor, 18 bytes. The request is laid down by setup and
    // goes out with the transferIn that follows, so the length is given in both calls.
    c0->asControl()->setup(0x80, 6, 0x0100, 0, 18);
    ASSERT_EQ(c0->transferIn(desc->address(), 18), 18);
    EXPECT_EQ(desc->data()[1], 1);
    EXPECT_EQ(desc->data()[8] | desc->data()[9] << 8, 0x46F4);
    EXPECT_EQ(d->transferDescriptorCount(), 3u) << "SETUP, DATA, STATUS";
    // With no data stage, buildControl makes two qTDs and the STATUS stage runs IN, which is why a
    // request that sends nothing is started with transferIn.
    c0->asControl()->setup(0x00, 9, 1, 0, 0);
    EXPECT_EQ(c0->transferIn(0, 0), 0) << "SET_CONFIGURATION";
    EXPECT_EQ(d->transferDescriptorCount(), 2u) << "SETUP, STATUS";
    // A short answer gives the bytes really received.
    std::memset(desc->data(), 0, 64);
    // The configuration descriptor is asked for with more room than it needs. Bytes 2 and 3 of the
    // answer hold its total length, so the result can be checked against what the device itself
    // says.
    c0->asControl()->setup(0x80, 6, 0x0200, 0, 64);
    int total = c0->transferIn(desc->address(), 64);
    EXPECT_EQ(total, desc->data()[2] | desc->data()[3] << 8);
    EXPECT_LT(total, 64);

    Stick s;
    ASSERT_TRUE(s.open(Ref<USBHubInt>(hc), d));
    // INQUIRY: the whole answer, then a single byte of it.
    ASSERT_EQ(s.readPair({0x12, 0, 0, 0, 36, 0}, 36), 36);
    EXPECT_EQ(s.status(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data->data()) + 8, 4), "QEMU");
    // The allocation length of 1 makes the device cut its answer to one byte, an odd-sized packet
    // that must not upset the toggle of the status wrapper behind it.
    ASSERT_EQ(s.readPair({0x12, 0, 0, 0, 1, 0}, 1), 1);
    EXPECT_EQ(s.status(), 0);
    EXPECT_EQ(d->transferDescriptorCount(), 2u) << "one byte and the CSW";

    // READ(10): one qTD exactly (20480 bytes from a page start), several, 64 KiB.
    struct Read {
        // With the buffer on a page start a qTD takes 20480 bytes: 40 blocks fill one exactly, 41
        // blocks (20992 bytes) leave 512 for a second, and 128 blocks (65536) need three full ones
        // plus 4096 bytes in a fourth.
        u32 lba;
        u16 blocks;
        u32 descriptors;  // data qTDs
    } reads[] = {{0, 40, 1}, {41, 41, 2}, {1000, 128, 4}, {8191 - 128, 128, 4}};
    for (const Read& r : reads) {
        u32 bytes = r.blocks * 512u;
        ASSERT_TRUE(s.sendCommand(read10(r.lba, r.blocks), bytes, true));
        // The filler replaces the data of the previous read, so bytes that the controller did not
        // deliver fail the comparison.
        std::memset(s.data->data(), 0xEE, bytes);
        ASSERT_EQ(s.in->transferIn(s.data->address(), bytes), int(bytes)) << r.lba;
        EXPECT_EQ(d->transferDescriptorCount(), r.descriptors) << r.lba;
        EXPECT_EQ(std::memcmp(s.data->data(), image.data() + u64(r.lba) * 512, bytes), 0) << r.lba;
        // The stick sends its status wrapper on the same IN channel after the data, so this read
        // must come second and must be made before the next command.
        ASSERT_EQ(s.in->transferIn(s.csw->address(), 13), 13);
        EXPECT_EQ(s.status(), 0);
    }
    // A pair transfer of a 64 KiB read and its CSW.
    ASSERT_EQ(s.readPair(read10(2048, 128), 0x10000), 0x10000);
    EXPECT_EQ(s.status(), 0);
    EXPECT_EQ(std::memcmp(s.data->data(), image.data() + 2048 * 512, 0x10000), 0);

    // The full-speed hub on port 4 goes to the companion.
    EXPECT_TRUE(waitUntil([&] { return hc->portStatus(3) & 0x2000; })) << std::hex << hc->portStatus(3);
    // Bit 13 of the port status, awaited above, is the port owner bit: once it is set the port
    // belongs to a companion and no root device appears for it here.
    EXPECT_NE(log.text().find("FULL-SPEED DEVICE ATTACHED 1"), std::string::npos);
    EXPECT_FALSE(hc->rootDevice(3));
    EXPECT_TRUE(waitUntil([&] { return hc->deviceCount() == 2u; })) << "the stick and the high-speed mouse";

    // The high-speed mouse's interrupt endpoint on the periodic schedule.
    ASSERT_TRUE(waitUntil([&] { return hc->rootDevice(2) && hc->rootDevice(2)->manufacturer(); }, HANG_MS));
    Ref<USBDeviceInt> mouse = hc->rootDevice(2);
    ASSERT_EQ(mouse->endpointCount(), 1);
    Ref<USBChannelInt> report = mouse->channel(1);
    ASSERT_TRUE(report && report->transferType() == USB_INTERRUPT);
    ASSERT_GE(report->maxPacketSize(), 4);
    Ref<USBMemInt> reportBuffer = hc->allocMemory(64);
    // A value that is neither a byte count nor an expected result code shows in a failure message
    // that no transfer came back.
    std::atomic<int> got{-1000};
    std::atomic<int> dx{0};
    Ref<Thd> reader = Thd::create([&] {
        // A report without movement may arrive first, so up to five are read until one carries an
        // x value.
        for (int i = 0; i < 5 && dx.load() == 0; ++i) {
            std::memset(reportBuffer->data(), 0, 64);
            got = report->transferIn(reportBuffer->address(), report->maxPacketSize());
            // Byte 1 of the mouse report is the signed x movement, and it is read just when at
            // least two bytes arrived.
            if (got.load() > 1) dx = s8(reportBuffer->data()[1]);
        }
    });
    // the movement comes while the reader's transfer waits for it
    ASSERT_TRUE(waitUntil([&] { return mouse->isEndpointBusy(report->endpointNumber()); }));
    HwLink* link = HwLink::get();
    std::string answer;
    ASSERT_TRUE(
        link->qmp("{\"execute\":\"input-send-event\",\"arguments\":{\"events\":[{\"type\":\"rel\","
                  "\"data\":{\"axis\":\"x\",\"value\":10}}]}}",
                  &answer))
        << answer;
    EXPECT_TRUE(waitUntil([&] { return dx.load() != 0; })) << got.load();
    // The reader must have ended before its variables and the report buffer are used again for the
    // unplug check.
    reader->join(HANG_MS);
    EXPECT_EQ(dx.load(), 10);
    EXPECT_GE(got.load(), 3);
    // An unplug cuts a waiting interrupt transfer (no time limit) short: -29,
    // not the stale buffer as a report.
    got = -1000;
    reader = Thd::create([&] { got = report->transferIn(reportBuffer->address(), report->maxPacketSize()); });
    // Waiting until the endpoint is busy makes sure that the unplug meets a transfer under way and
    // not one that has yet to start.
    ASSERT_TRUE(waitUntil([&] { return mouse->isEndpointBusy(report->endpointNumber()); }));
    ASSERT_TRUE(link->qmp("{\"execute\":\"device_del\",\"arguments\":{\"id\":\"mouse\"}}", &answer)) << answer;
    EXPECT_TRUE(reader->join(HANG_MS));
    EXPECT_EQ(got.load(), USB_GONE);
    EXPECT_TRUE(waitUntil([&] { return !hc->rootDevice(2); }));

    // Unplugged and plugged again.
    ASSERT_TRUE(link->qmp("{\"execute\":\"device_del\",\"arguments\":{\"id\":\"stick\"}}", &answer)) << answer;
    ASSERT_TRUE(waitUntil([&] { return !hc->rootDevice(1); })) << log.text();
    EXPECT_NE(log.text().find("DEVICE UNPLUGGED: 1"), std::string::npos);
    // The Stick still holds references to the device and its channels, so they can be called after
    // the unplug and must answer with an error instead of waiting.
    EXPECT_EQ(s.in->transferIn(s.data->address(), 512), USB_GONE) << "the channels of a gone device";
    EXPECT_EQ(hc->deviceCount(), 0u);
    // The stick's first drive is tied to the removed device, so the image is opened again under a
    // new node name, which device_add then refers to.
    ASSERT_TRUE(
        link->qmp("{\"execute\":\"blockdev-add\",\"arguments\":{\"driver\":\"raw\",\"node-name\":\"again\","
                  "\"file\":{\"driver\":\"file\",\"filename\":\"" +
                      dir.file("stick.img") + "\"}}}",
                  &answer))
        << answer;
    ASSERT_TRUE(
        link->qmp("{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-storage\","
                  "\"bus\":\"ehci.0\",\"drive\":\"again\",\"id\":\"stick2\",\"port\":\"2\"}}",
                  &answer))
        << answer;
    ASSERT_TRUE(waitUntil([&] { return hc->rootDevice(1) && hc->rootDevice(1)->manufacturer(); }, HANG_MS))
        << log.text();
    // The replugged stick is a new device with new channels, so a fresh Stick collects them; the
    // old one would keep answering USB_GONE.
    Stick again;
    ASSERT_TRUE(again.open(Ref<USBHubInt>(hc), hc->rootDevice(1)));
    // The new stick's first answer is its unit attention; REQUEST SENSE takes it.
    ASSERT_EQ(again.readPair({0x03, 0, 0, 0, 18, 0}, 18), 18) << log.text();
    // A read over several qTDs: QEMU's usb-storage can leave the CSW of a
    // one-qTD read unanswered when the medium is slow to deliver its data
    // (the mass-storage service fetches it after the data for that reason).
    ASSERT_EQ(again.readPair(read10(7, 128), 0x10000), 0x10000) << log.text();
    EXPECT_EQ(again.status(), 0);
    EXPECT_EQ(std::memcmp(again.data->data(), image.data() + 7 * 512, 0x10000), 0);

    // The controller is stopped while the test's registry is still in place, and the registry is
    // reset afterwards so that it does not carry over into the next test.
    hc->stop();
    USBServiceRegistry::replaceInstance(nullptr);
}

TEST(EhciHost, WithoutInterruptLinesTransfersPoll) {
    TempDir dir;
    std::string image = makeImage(dir.file("stick.img"));
    BrokerRun broker("[ehci]\nid=ehci\n[usb-storage]\nid=stick\nbus=ehci\nport=1\nimage=" + dir.file("stick.img") +
                     "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    useTestService(dir);
    StdIOCapture log;
    // The mask is set around the two passes and cleared before the transfers. That the line still
    // reads 0 afterwards shows that the choice is made when the controller is created.
    Sys::setInfo(Sys::INFO_HW_SKIP_MASK, 0x100000);
    EHCIHostController::create(0, false, true);
    Ref<EHCIHostController> hc = EHCIHostController::create(0, false, false);
    Sys::clearInfo(Sys::INFO_HW_SKIP_MASK);
    ASSERT_TRUE(hc && hc->isUp());
    EXPECT_EQ(hc->interruptLine(), 0);
    ASSERT_TRUE(waitUntil([&] { return hc->rootDevice(0) && hc->rootDevice(0)->manufacturer(); }, HANG_MS))
        << log.text();
    Stick s;
    ASSERT_TRUE(s.open(Ref<USBHubInt>(hc), hc->rootDevice(0)));
    // 64 KiB span several qTDs and a status wrapper, so completion without an interrupt is tried
    // on a whole chain and not just on a single descriptor.
    ASSERT_EQ(s.readPair(read10(300, 128), 0x10000), 0x10000);
    EXPECT_EQ(s.status(), 0);
    EXPECT_EQ(std::memcmp(s.data->data(), image.data() + 300 * 512, 0x10000), 0);
    hc->stop();
    USBServiceRegistry::replaceInstance(nullptr);
}

TEST(EhciHost, TheProgramTakesTheControllerFromTheBiosAndPublishesIt) {
    TempDir dir;
    makeImage(dir.file("stick.img"));
    BrokerRun broker("[ehci]\nid=ehci\nbiosowned=1\n[usb-storage]\nid=stick\nbus=ehci\nport=1\nimage=" +
                     dir.file("stick.img") + "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    HostProgram p(dir, {});
    ASSERT_TRUE(p.started());
    EXPECT_TRUE(p.markerMade(HANG_MS)) << p.log();
    // The service is looked up from this process while the controller runs in the spawned one, so
    // this also shows that it can be reached across processes.
    EXPECT_TRUE(waitUntil([] { return DeviceClient::create(String::create("USBEHCI0"), 0) != nullptr; }));
    // Enumeration may go on after the marker is made, so the device line is awaited on its own.
    // The log is copied after that, when the hand-off and start lines checked below are already in
    // it.
    EXPECT_TRUE(waitUntil([&] { return p.log().find("DEVICE ID 1") != std::string::npos; }, HANG_MS)) << p.log();
    EXPECT_EQ(testsupport::readFile(p.logs + "usb.init.log"), "");
    std::string text = p.log();
    for (const char* line : {"EHCI USB-CONTROLLER HAS EXTENDED CAPABILITIES: 0", "BIOS owns controller (bit 16 on)",
                             "Writing OS ownership semaphore (bit 24 on)", "handoff successfull",
                             "switch off Legacy Bits", "EHCI USB-CONTROLLER UP AND RUNNING: 0", "DEVICE PLUGGED: 0"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("handoff failed"), std::string::npos);
    EXPECT_EQ(text.find("NO EHCI USB-CONTROLLER FOUND"), std::string::npos);
}

TEST(EhciHost, FullSpeedModeLeavesEveryPortToTheCompanions) {
    TempDir dir;
    makeImage(dir.file("stick.img"));
    // The companion programs would keep the program waiting for them: the
    // mask runs them for the hand-off only.
    BrokerRun broker(
        "[machine]\nhwmask=0xC0\n[ehci]\nid=ehci\ncompanions=1\n[usb-storage]\nid=stick\nbus=ehci\n"
        "port=1\nimage=" +
        dir.file("stick.img") + "\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    HostProgram p(dir, {"fullspeed"}, broker.folder().file("machine.ini"));
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.markerMade(HANG_MS)) << p.log();
    // With the fullspeed argument ehciMain makes pass one alone, and the mask 0xC0 (0x40 | 0x80)
    // skips the final start of both companion programs, so nothing is left to keep the process
    // alive.
    EXPECT_TRUE(p.run->wait(HANG_MS)) << "no threads: the program ends";
    EXPECT_EQ(p.run->exitStatus(), 0);
    EXPECT_FALSE(DeviceClient::create(String::create("USBEHCI0"), 0));
    std::string text = p.log();
    EXPECT_EQ(text.find("UP AND RUNNING"), std::string::npos) << text;
    EXPECT_EQ(text.find("DEVICE PLUGGED"), std::string::npos) << text;
    // The controller runs with CONFIGFLAG 0: the stick's port is the companion's.
    Ref<PCISpace> f = PCISpace::create(0x0C, 0x03, 0x20);
    ASSERT_TRUE(f);
    Ref<RegWindow> regs = VMem::map(PCIHeader::create(f)->type0()->barAddress(0), 128, true);
    ASSERT_TRUE(regs);
    // The first capability byte gives the offset of the operational registers, which differs
    // between controllers. From there the command register is at 0, CONFIGFLAG at 0x40 and the
    // first port's status at 0x44.
    u32 ops = regs->read8(0);
    EXPECT_EQ(regs->read32(ops + 0x40), 0u) << "CONFIGFLAG";
    EXPECT_TRUE(regs->read32(ops) & 1) << "running";
    EXPECT_TRUE(regs->read32(ops + 0x44) & 0x2000) << "port owner";
}

TEST(EhciHost, WithoutAControllerTheMarkerIsStillMade) {
    TempDir dir;
    // A UHCI function has another programming interface than the 0x20 searched for, so the first
    // index already finds nothing and the count stays 0.
    BrokerRun broker("[machine]\nhwmask=0xC0\n[uhci]\nid=uhci\n");
    ASSERT_TRUE(broker.ready()) << broker.error();
    HostProgram p(dir, {}, broker.folder().file("machine.ini"));
    ASSERT_TRUE(p.started());
    // The message is written after the marker, so the test waits for the program to end before it
    // compares the whole log.
    ASSERT_TRUE(p.run->wait(HANG_MS));
    EXPECT_EQ(p.run->exitStatus(), 0);
    EXPECT_EQ(access((p.logs + "usb.init.log").c_str(), F_OK), 0);
    EXPECT_EQ(p.log(), "NO EHCI USB-CONTROLLER FOUND\n");
}

TEST(EhciHost, MoreThanSixteenControllersAreLeftAlone) {
    TempDir dir;
    std::string desc;
    // Indexes 0 to 15 are taken, and at index 16 findControllers stops and probes once more; the
    // seventeenth function makes that probe succeed and the line appear.
    for (int i = 0; i < 17; ++i) desc += "[ehci]\nid=e" + std::to_string(i) + "\n";
    BrokerRun broker(desc);
    ASSERT_TRUE(broker.ready()) << broker.error();
    HostProgram p(dir, {});
    ASSERT_TRUE(p.started());
    // The marker follows both passes, so the start lines of all the controllers have been logged
    // by the time they are counted.
    ASSERT_TRUE(p.markerMade(HANG_MS)) << p.log();
    std::string text = p.log();
    EXPECT_NE(text.find("MORE THAN 16 EHCI USB-CONTROLLERS, THE REST ARE LEFT ALONE"), std::string::npos) << text;
    size_t running = 0;
    for (size_t at = text.find("UP AND RUNNING"); at != std::string::npos; at = text.find("UP AND RUNNING", at + 1))
        ++running;
    EXPECT_EQ(running, 16u);
    // The sixteenth controller has index 15, written as F.
    EXPECT_NE(text.find("EHCI USB-CONTROLLER UP AND RUNNING: F"), std::string::npos) << "indexes in hexadecimal";
}
