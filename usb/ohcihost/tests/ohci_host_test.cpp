// The OHCI controller object over a register double: a root port whose
// reset never ends is given up, and nothing is enumerated on it.
#include <gtest/gtest.h>
#include <cstdlib>
#include "tests/support/TestSupport.h"
#include "usb/ohcihost/OHCIHostController.h"
#include "usb/tests/testdouble/EndpointDouble.h"

using namespace usbtest;
using namespace ohci;

TEST(OhciHost, APortWhoseResetNeverEndsIsGivenUp) {
    testsupport::TempDir names;
    setenv("XDG_RUNTIME_DIR", names.path().c_str(), 1);
    Ref<RegisterDouble> regs = RegisterDouble::create();
    regs->set(HC_FM_INTERVAL, 11999);
    regs->set(HC_RH_DESCRIPTOR_A, 1);
    regs->onWrite = [](u32 offset, u32, u64 value) { return offset == HC_COMMAND_STATUS && (value & COMMAND_HCR); };
    Ref<OHCIHostController> hc = OHCIHostController::create(0, nullptr, 0xFEBF0000, 0, false, regs);
    ASSERT_TRUE(hc->isStarted());
    hc->stop();
    EXPECT_EQ(hc->portCount(), 1u);
    // A device connects; its port stays in reset for good.
    regs->set(HC_RH_PORT_STATUS, PORT_CCS | PORT_CSC | PORT_PPS | PORT_PRS);
    hc->pollPorts();
    EXPECT_FALSE(hc->rootDevice(0));
    EXPECT_EQ(hc->deviceCount(), 0u);
    std::vector<u64> writes = regs->writesTo(HC_RH_PORT_STATUS);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], PORT_CSC) << "the change acknowledged";
    EXPECT_EQ(writes.back(), PORT_PRS) << "one reset, then the port was given up";
    unsetenv("XDG_RUNTIME_DIR");
}
