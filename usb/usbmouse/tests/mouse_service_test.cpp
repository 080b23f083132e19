/*
 * Drives the mouse service against a model mouse on a test hub and checks what a client receives.
 * The fixture installs a class table, plugs a model into port 0 and attaches it. Reports pushed
 * into the model then come back as four-byte events over a connection to the published name. The
 * class table has to be in place before the attach, and a connection must be dropped before a
 * replacement mouse is asked for events. Other cases check refused mice, unplugging, service names
 * and the limit on interface indexes.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include "HIDDescriptors.h"
#include "tests/support/TestSupport.h"
#include "platform/filesvc/Directory.h"
#include "platform/loader/Binary.h"
#include "platform/system/Chn.h"
#include "platform/system/Thd.h"
#include "platform/textio/StdIO.h"
#include "usb/tests/testdouble/TestHub.h"
#include "usb/usbcore/USBServiceRegistry.h"
#include "usb/usbmouse/HIDMouseService.h"

using namespace usbtest;
using namespace hidfixtures;

namespace {

const char* NAME = "USBEHCI0MOUSE1";  // the first device on our test hub

class MouseService : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
        // The default table asks for report protocol. A test that wants boot protocol calls rows()
        // again before it attaches.
        rows("[CLASS]\n03:02:01=usbmouse\n");
    }
    void TearDown() override {
        // The client side goes first, then the ports are unplugged so that the workers have a
        // reason to end. Only after the wait is the registry taken away.
        con = nullptr;
        for (u8 p = 0; p < hub->portCount(); ++p) hub->detach(p);
        // The workers end on their own after the unplug; the process must not end under them.
        EXPECT_TRUE(testsupport::waitUntil([] { return Thd::runningCount() == 0; })) << Thd::runningCount();
        USBServiceRegistry::replaceInstance(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("VELNAR_ROOT");
    }
    // Replaces the process-wide registry, so the new table applies to devices attached afterwards.
    static void rows(const char* text) {
        USBServiceRegistry::replaceInstance(USBServiceRegistry::create(IniFile::parse(text)));
    }
    // Returns the result that the hub stores through the pointer. It stays -1 if the hub stores
    // none, which no expectation here accepts.
    int attach(const Ref<MouseModel>& m) {
        hub->plug(0, m);
        int r = -1;
        hub->attach(0, &r);
        return r;
    }
    // A folder that cannot be opened counts as empty, so a test for "nothing published" also
    // passes when no mouse has created it.
    static std::vector<std::string> listed() {
        Ref<Directory> d = Directory::open(MOUSE_FOLDER, false);
        return d ? d->entries() : std::vector<std::string>{};
    }
    // The next event of the published mouse; false when no reply came.
    bool next(MouseEvent& ev, u32* word = nullptr) {
        // The connection is opened on first use and kept for later events. After a replug it still
        // belongs to the old mouse, so the test must clear con first.
        if (!con) con = Con::create(NAME, 3000);
        if (!con) return false;
        Ref<OutMsg> req = OutMsg::create();
        req->setWord(MOUSE_NEXT_EVENT);
        Ref<InMsg> reply = con->request(req);
        if (!reply || reply->size() != MOUSE_EVENT_BYTES) return false;
        u8 b[4];
        reply->read(b, 4);
        // Movement and wheel are signed bytes: 0xFE arrives as -2, while the button byte stays
        // unsigned.
        ev = {b[0], s8(b[1]), s8(b[2]), s8(b[3])};
        if (word) *word = reply->word();
        return true;
    }
    void expectEvent(u8 buttons, s8 dx, s8 dy, s8 wheel) {
        MouseEvent ev;
        ASSERT_TRUE(next(ev));
        EXPECT_EQ(ev.buttons, buttons);
        EXPECT_EQ(ev.dx, dx);
        EXPECT_EQ(ev.dy, dy);
        EXPECT_EQ(ev.wheel, wheel);
    }

    testsupport::TempDir dir;
    Ref<TestHub> hub = TestHub::create();
    Ref<Con> con;
};

TEST_F(MouseService, ReportProtocolByTheDescriptor) {
    Ref<MouseModel> m = MouseModel::create();
    ASSERT_EQ(attach(m), 0);
    EXPECT_EQ(m->protocol, 1);
    EXPECT_EQ(listed(), std::vector<std::string>{NAME});
    m->push(0x05, -7, 12, 1);
    // 127 and -128 are the ends of the signed byte range, so a clamped or unsigned conversion
    // would show here.
    m->push(0x00, 127, -128, -1);
    MouseEvent ev;
    u32 word = 0;
    ASSERT_TRUE(next(ev, &word));
    EXPECT_EQ(word, 4u);  // the endpoint's packet size
    EXPECT_EQ(ev.buttons, 0x05);
    EXPECT_EQ(ev.dx, -7);
    EXPECT_EQ(ev.dy, 12);
    EXPECT_EQ(ev.wheel, 1);
    expectEvent(0, 127, -128, -1);
    // Other commands get an empty reply at once.
    Ref<OutMsg> other = OutMsg::create();
    other->setWord(7);
    Ref<InMsg> reply = con->request(other);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 0u);
}

TEST_F(MouseService, BootProtocolGivesTheFirstFourBytes) {
    rows("[CLASS]\n03:02:01=usbmouse boot\n");
    Ref<MouseModel> m = MouseModel::create();
    ASSERT_EQ(attach(m), 0);
    EXPECT_EQ(m->protocol, 0);
    // Six bytes go in and four come out: buttons 0x03, 0xFE as -2, 5 and 2. The two 0x99 bytes
    // must not reach the event.
    m->pushRaw({0x03, 0xFE, 0x05, 0x02, 0x99, 0x99});
    m->pushRaw({0x01, 0x10, 0x20});  // a boot report of three bytes: no wheel
    expectEvent(0x03, -2, 5, 2);
    expectEvent(0x01, 16, 32, 0);
}

TEST_F(MouseService, ReportIdsAndWideFields) {
    Ref<MouseModel> m = MouseModel::create(threeButtonsWithId(), 8);
    ASSERT_EQ(attach(m), 0);
    m->pushRaw({0x02, 0x07, 0x11, 0x11, 0x11});  // another report: skipped
    // The leading 0x01 is the report ID and is not part of the event. Buttons 0x02, X 3, Y 0xFC as
    // -4 and wheel 1 follow it.
    m->pushRaw({0x01, 0x02, 0x03, 0xFC, 0x01});
    expectEvent(0x02, 3, -4, 1);

    hub->detach(0);
    con = nullptr;
    Ref<MouseModel> w = MouseModel::create(wheelMouse16(), 8);
    ASSERT_EQ(attach(w), 0);
    // X and Y take two bytes each, low byte first. Y is FD FF, which is -3; X is 05 01, which is
    // 261, and the event is expected to carry its low byte, 5.
    w->pushRaw({0x04, 0x05, 0x01, 0xFD, 0xFF, 0xFE});
    expectEvent(0x04, 5, -3, -2);
}

TEST_F(MouseService, ReportsLongerThanAPacketAreCut) {
    // 5-byte reports on 4-byte packets: the wheel is beyond what one transfer holds.
    Ref<MouseModel> m = MouseModel::create(threeButtonsWithId(), 4);
    ASSERT_EQ(attach(m), 0);
    // The first packet holds the ID, buttons 1, X 9 and Y 0xF7 as -9. The wheel byte 0x05 is the
    // fifth, so the wheel reads 0.
    m->pushRaw({0x01, 0x01, 0x09, 0xF7, 0x05});
    expectEvent(0x01, 9, -9, 0);
}

TEST_F(MouseService, DescriptorLengthIsBoundByTheBuffer) {
    // The HID descriptor claims an 8 KiB report descriptor; the request stays
    // within our 1000 bytes and the 52 real bytes are parsed.
    Ref<MouseModel> m = MouseModel::create();
    size_t at = m->configuration.size() - 7 - 2;  // the HID descriptor's length, before the endpoint
    m->configuration[at] = 0x00;
    // Low byte 0x00 and high byte 0x20 make 0x2000, which is 8192.
    m->configuration[at + 1] = 0x20;
    ASSERT_EQ(attach(m), 0);
    EXPECT_EQ(listed(), std::vector<std::string>{NAME});
    m->push(1, 2, 3, 4);
    expectEvent(1, 2, 3, 4);
}

TEST_F(MouseService, MiceThatCannotBeServed) {
    // The attach result alone does not tell whether a mouse is served. Two of these cases return 0
    // and the service then gives up, so each case also checks the printed line, the folder and the
    // name.
    struct Case {
        const char* what;
        const char* rows;
        std::function<void(MouseModel&)> damage;
        int result;
        const char* line;
    } cases[] = {
        {"boot refused", "[CLASS]\n03:02:01=usbmouse boot\n", [](MouseModel& m) { m.refuseBoot = true; }, 100,
         "protocol = 1\n"},
        {"no protocol answer", "[CLASS]\n03:02:01=usbmouse\n", [](MouseModel& m) { m.stallGetProtocol = true; }, 0,
         "Exiting this mouse driver\n"},
        {"no X", "[CLASS]\n03:02:01=usbmouse\n",
         [](MouseModel& m) {
             // Buttons without movement fields: the descriptor is well formed but gives the
             // service no X to report.
             m.reportDescriptor = join({mouseHead(), buttons(3, 5), mouseTail()});
         },
         0, "Exiting this mouse driver\n"},
        {"no interrupt endpoint", "[CLASS]\n03:02:01=usbmouse\n",
         [](MouseModel& m) { m.configuration[m.configuration.size() - 7 + 2] = 0x01; }, 100,
         "ERROR: FAILED TO GET INTERRUPT CHANNEL FOR DEVICE USBEHCI0MOUSE1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rows(c.rows);
        Ref<MouseModel> m = MouseModel::create();
        c.damage(*m);
        StdIOCapture out;
        EXPECT_EQ(attach(m), c.result);
        EXPECT_NE(out.text().find(c.line), std::string::npos) << out.text();
        EXPECT_TRUE(listed().empty());
        EXPECT_FALSE(Con::create(NAME, 100));
        hub->detach(0);
    }
}

TEST_F(MouseService, UnplugWithdrawsTheMouse) {
    Ref<MouseModel> m = MouseModel::create();
    ASSERT_EQ(attach(m), 0);
    con = Con::create(NAME, 5000);
    ASSERT_TRUE(con);
    // A request waiting for a report when the mouse goes gets no event.
    Ref<InMsg> reply;
    Ref<Thd> waiter = Thd::create([&] {
        Ref<OutMsg> req = OutMsg::create();
        reply = con->request(req);
    });
    // Gives the waiter time to have its request pending, so that the unplug meets a waiting client
    // and not one still connecting.
    Thd::sleep(50);
    hub->detach(0);
    // The thread writes reply by reference, so it must have ended before reply is read.
    ASSERT_TRUE(waiter->join(testsupport::HANG_MS));
    EXPECT_FALSE(reply);
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(Con::create(NAME, 100));
}

TEST_F(MouseService, ASecondInterfaceHasItsOwnNameAndSlot) {
    Ref<MouseModel> m = MouseModel::create();
    u8 n = u8(m->reportDescriptor.size());
    // A nine-byte HID descriptor announcing one report descriptor (type 0x22) of n bytes. Both
    // interfaces use it and differ in their endpoints, 0x81 and 0x82.
    Bytes hid = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, n, 0};
    m->configuration = configurationDescriptor(
        {{0x03, 0x01, 0x02, hid, {{0x81, 3, 4, 10}}}, {0x03, 0x01, 0x02, hid, {{0x82, 3, 4, 10}}}});
    ASSERT_EQ(attach(m), 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{NAME, std::string(NAME) + "i1"}));
    // Both were registered, each in its own slot: the unplug stops both.
    hub->detach(0);
    EXPECT_TRUE(listed().empty());
}

TEST_F(MouseService, NamesAndInterfaceIndexes) {
    ASSERT_EQ(attach(MouseModel::create()), 0);
    Ref<USBDeviceInt> d = hub->rootDevice(0);
    EXPECT_EQ(mouseServiceName(d, 0)->str(), NAME);
    // Index 0 adds no suffix; other indexes add "i" and the number in hex, so 0x1A gives "i1A".
    EXPECT_EQ(mouseServiceName(d, 0x1A)->str(), "USBEHCI0MOUSE1i1A");
    auto create = reinterpret_cast<USBCreateServiceFn>(Binary::info(String::create("usbmouse"), USB_CREATE_SERVICE));
    ASSERT_TRUE(create);
    // The device keeps 16 services: an interface beyond them is refused before any request.
    EXPECT_EQ(create(d, 16, 0x22000034, nullptr), 100);
    EXPECT_EQ(listed(), std::vector<std::string>{NAME});
}

}  // namespace
