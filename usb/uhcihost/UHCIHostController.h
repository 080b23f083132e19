#pragma once
#include "UHCIController.h"
#include "usb/hostcommon/CompanionHostController.h"

// One UHCI controller of the program: the common host frame with the UHCI
// I/O registers, root ports with their pending-change counters, interrupt
// handling and transfers.
class UHCIHostController : public CompanionHostController<UHCIController> {
public:
    // Builds and, unless legacyOnly, starts the controller. window: the I/O
    // window to use in place of reserving ioBase (tests).
    static Ref<UHCIHostController> create(u32 index, const Ref<PCISpace>& space, u16 ioBase, u8 interruptLine,
                                          bool legacyOnly, const Ref<RegisterAccess>& window = nullptr);
    u8 pendingChanges(u8 port) const { return port < ROOT_PORTS ? pending[port].load() : 0; }

    void configureDefaultPipe(u32, u8, u8) override {}
    void preparePort(u8 port) override;

protected:
    bool portChangeTest(u8 port) override;
    bool takeConnectChange(u8 port, bool* connected) override;
    bool resetPort(u8 port, u32* speed) override;
    bool retryStep(u8 port, const Ref<USBDeviceInt>& device, bool reenumeration) override;
    void attachFailed(u8 port) override;
    void afterDetach(u8 port) override;
    void serviceInterrupt() override;
    void enableInterrupts() override;

private:
    UHCIHostController(u32 index, const Ref<PCISpace>& space, u16 base, u8 line);
    void construct(bool legacyOnly, const Ref<RegisterAccess>& window);
    UHCITransfers::Host transferHost();
    // Before a transfer: false when the device's root port saw a connect change.
    bool portReady(u8 port, bool interruptChannel);
    std::atomic<u8> pending[ROOT_PORTS] = {};
};
