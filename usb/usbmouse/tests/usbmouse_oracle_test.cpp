// The mouse service on QEMU's usb-mouse behind the OHCI and UHCI host programs:
// movements and clicks injected through QMP arrive as mouse events, in
// report protocol (the shipped usb.inf) and in boot protocol (a private copy
// of the host program beside a usb.inf that asks for it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include "platform/inputcodes/MouseEvent.h"
#include "platform/loader/Binary.h"
#include "platform/system/Chn.h"
#include "platform/system/Sys.h"
#include "tests/support/UsbScenarios.h"

using namespace testsupport;

namespace {

struct Move {
    s32 dx, dy;
    u8 buttons;  // held after the step
    const char* events;
};

// Steps of one run: their QMP events and what the mouse then reports.
const Move steps[] = {
    {10, -4, 0,
     "{\"type\":\"rel\",\"data\":{\"axis\":\"x\",\"value\":10}},"
     "{\"type\":\"rel\",\"data\":{\"axis\":\"y\",\"value\":-4}}"},
    {-7, 3, 0,
     "{\"type\":\"rel\",\"data\":{\"axis\":\"x\",\"value\":-7}},"
     "{\"type\":\"rel\",\"data\":{\"axis\":\"y\",\"value\":3}}"},
    {0, 0, 1, "{\"type\":\"btn\",\"data\":{\"down\":true,\"button\":\"left\"}}"},
    {0, 0, 3, "{\"type\":\"btn\",\"data\":{\"down\":true,\"button\":\"right\"}}"},
    {5, 0, 3, "{\"type\":\"rel\",\"data\":{\"axis\":\"x\",\"value\":5}}"},
    {0, 0, 2, "{\"type\":\"btn\",\"data\":{\"down\":false,\"button\":\"left\"}}"},
    {0, 0, 6, "{\"type\":\"btn\",\"data\":{\"down\":true,\"button\":\"middle\"}}"},
    {0, 0, 0,
     "{\"type\":\"btn\",\"data\":{\"down\":false,\"button\":\"right\"}},"
     "{\"type\":\"btn\",\"data\":{\"down\":false,\"button\":\"middle\"}}"},
};

class MouseOnQemu : public ::testing::TestWithParam<UsbHostKind> {
protected:
    std::string machine() const {
        std::string c = GetParam().controller;
        return "[" + c + "]\nid=" + c + "\n[usb-mouse]\nid=mouse\nbus=" + c + "\nport=1\n";
    }
    std::string mouse() const { return mouseName(GetParam().type, 1); }
    std::string log(const UsbHostRun& host) const { return host.log(std::string(GetParam().program) + ".log"); }

    void SetUp() override { setenv("XDG_RUNTIME_DIR", names.path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    // Injects each step and reads events until their movement adds up to the
    // step's and the buttons are the step's.
    void runSteps() {
        Ref<Con> con = Con::create(mouse().c_str(), HANG_MS);
        ASSERT_TRUE(con);
        for (const Move& m : steps) {
            SCOPED_TRACE(m.events);
            std::string answer;
            ASSERT_TRUE(
                qmp(std::string("{\"execute\":\"input-send-event\",\"arguments\":{\"events\":[") + m.events + "]}}",
                    &answer))
                << answer;
            s32 dx = 0, dy = 0;
            u8 buttons = 0xFF;
            for (int n = 0; n < 20 && (dx != m.dx || dy != m.dy || buttons != m.buttons); ++n) {
                Ref<OutMsg> req = OutMsg::create();
                req->setWord(MOUSE_NEXT_EVENT);
                Ref<InMsg> reply = con->request(req);
                ASSERT_TRUE(reply) << "no event within the hang limit";
                ASSERT_EQ(reply->size(), MOUSE_EVENT_BYTES);
                u8 b[MOUSE_EVENT_BYTES];
                reply->read(b, sizeof b);
                buttons = b[0];
                dx += s8(b[1]);
                dy += s8(b[2]);
            }
            EXPECT_EQ(dx, m.dx);
            EXPECT_EQ(dy, m.dy);
            EXPECT_EQ(buttons, m.buttons);
        }
    }
    TempDir names, programs;
};

}  // namespace

TEST_P(MouseOnQemu, ReportProtocol) {
    BrokerRun broker(machine());
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, GetParam().program);
    ASSERT_TRUE(waitForChannel(mouse(), HANG_MS)) << log(host) << host.output();
    EXPECT_NE(log(host).find("protocol = 1"), std::string::npos) << log(host);
    runSteps();
}

TEST_P(MouseOnQemu, BootProtocol) {
    // The host program loads its class services and usb.inf from its own folder.
    std::string bin = programs.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::string program = bin + "/" + GetParam().program;
    ASSERT_TRUE(writeFile(program, readFile(Binary::programFolder() + "/" + GetParam().program)));
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    ASSERT_EQ(symlink((Binary::programFolder() + "/libusbmouse.so").c_str(), (bin + "/libusbmouse.so").c_str()), 0);
    ASSERT_TRUE(writeFile(bin + "/usb.inf", "[CLASS]\n03:02:01=usbmouse boot\n"));

    BrokerRun broker(machine());
    ASSERT_TRUE(broker.ready()) << broker.error();
    UsbHostRun host(broker, program);
    ASSERT_TRUE(waitForChannel(mouse(), HANG_MS)) << log(host) << host.output();
    EXPECT_NE(log(host).find("protocol = 0"), std::string::npos) << log(host);
    runSteps();
}

INSTANTIATE_TEST_SUITE_P(Hosts, MouseOnQemu,
                         ::testing::Values(UsbHostKind{"ohcihost", "ohci", "OHCI", "USB 1.1 (OHCI)"},
                                           UsbHostKind{"uhcihost", "uhci", "UHCI", "USB 1.0 (UHCI)"}),
                         [](const ::testing::TestParamInfo<UsbHostKind>& i) { return std::string(i.param.type); });
