// The UHCI host program on QEMU's piix3-usb-uhci: a stick and a mouse on its
// root ports, the same behind a usb-hub, plugged and unplugged through QMP.
#include <gtest/gtest.h>
#include "tests/support/UsbScenarios.h"

using namespace testsupport;

namespace {
const UsbHostKind UHCI_HOST{"uhcihost", "uhci", "UHCI", "USB 1.0 (UHCI)"};
}

TEST(UhciOnQemu, StickAndMouseOnRootPortsComeAndGo) { stickAndMouseOnRootPorts(UHCI_HOST); }
TEST(UhciOnQemu, DevicesBehindAHub) { devicesBehindAHub(UHCI_HOST); }
TEST(UhciOnQemu, LegacyOffOnlyTakesTheControllerAndEnds) { legacyOffOnlyTakesTheController(UHCI_HOST); }
