// The UHCI controller object over a register double: its start from the
// constructor, and the pending-change counter that a refused transfer leaves
// for the root-hub thread.
#include <gtest/gtest.h>
#include <cstdlib>
#include "tests/support/TestSupport.h"
#include "usb/tests/testdouble/EndpointDouble.h"
#include "usb/uhcihost/UHCIHostController.h"

using namespace usbtest;
using namespace uhci;

TEST(UhciHost, AConnectChangeRefusesTransfersUntilTheRootHubHandledIt) {
    testsupport::TempDir names;
    setenv("XDG_RUNTIME_DIR", names.path().c_str(), 1);
    Ref<RegisterDouble> io = RegisterDouble::create();
    io->set(PORTSC, 0x80);
    io->set(PORTSC + 2, 0x80);
    io->set(PORTSC + 4, 0xFFFF);
    io->set(USBSTS, STS_HALTED);
    io->onWrite = [&io](u32 offset, u32, u64 value) {
        // The host controller reset ends at once; port change bits are write-1-to-clear.
        if (offset == USBCMD && (value & CMD_HCRESET)) return true;
        if (offset >= PORTSC && offset < PORTSC + 4) {
            u64 old = io->cell(offset);
            io->set(offset, (value & ~u64(0x0A)) | 0x80 | (old & 0x0A & ~value));
            return true;
        }
        return false;
    };
    Ref<UHCIHostController> hc = UHCIHostController::create(0, nullptr, 0xC000, 0, false, io);
    ASSERT_TRUE(hc->isStarted());
    hc->stop();  // the test drives the root-hub rounds itself
    EXPECT_EQ(hc->portCount(), 2u);
    EXPECT_EQ(io->writesTo(USBCMD).back(), 0xC1u);

    Ref<DeviceDouble> d = DeviceDouble::create(0x5000, 4, USB_FULL_SPEED, 1);
    Ref<ChannelDouble> bulk = ChannelDouble::create(d, USB_BULK, 1, USB_IN, 64, 0);
    io->set(PORTSC + 2, 0x80 | PORT_CONNECT_CHANGE);
    EXPECT_EQ(hc->transferIn(d, bulk, 0x40000, 512), USB_GONE);
    EXPECT_EQ(hc->pendingChanges(1), 1);
    // The change bit is gone by the next round; the counter still brings the port up.
    io->set(PORTSC + 2, 0x80);
    size_t before = io->writesTo(PORTSC + 2).size(), otherBefore = io->writesTo(PORTSC).size();
    hc->pollPorts();
    std::vector<u64> writes = io->writesTo(PORTSC + 2);
    ASSERT_GT(writes.size(), before);
    EXPECT_EQ(writes[before], PORT_CONNECT_CHANGE) << "the port handled though its change bit was clear";
    EXPECT_EQ(io->writesTo(PORTSC).size(), otherBefore) << "the other port has nothing to handle";
    unsetenv("XDG_RUNTIME_DIR");
}
