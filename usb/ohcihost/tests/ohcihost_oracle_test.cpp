// The OHCI host program on QEMU's pci-ohci: a stick and a mouse on its root
// ports, the same behind a usb-hub, plugged and unplugged through QMP.
#include <gtest/gtest.h>
#include "tests/support/UsbScenarios.h"

using namespace testsupport;

namespace {
const UsbHostKind OHCI_HOST{"ohcihost", "ohci", "OHCI", "USB 1.1 (OHCI)"};
}

TEST(OhciOnQemu, StickAndMouseOnRootPortsComeAndGo) { stickAndMouseOnRootPorts(OHCI_HOST); }
TEST(OhciOnQemu, DevicesBehindAHub) { devicesBehindAHub(OHCI_HOST); }
TEST(OhciOnQemu, LegacyOffOnlyTakesTheControllerAndEnds) { legacyOffOnlyTakesTheController(OHCI_HOST); }
TEST(OhciOnQemu, TransfersPollWithoutInterruptLines) { stickWithoutInterruptLines(OHCI_HOST); }
TEST(OhciOnQemu, UnitsBehindAHubSetUpBySignal) {
    unitsBehindAHubSetUpBySignal(OHCI_HOST, "[ohci]\nid=ohci\n", "ohci", "ohcihost");
}
