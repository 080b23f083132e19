#pragma once
#include "OHCIController.h"
#include "usb/hostcommon/CompanionHostController.h"

// One OHCI controller of the program: the common host frame with the OHCI
// registers, root ports, interrupt handling and transfers.
class OHCIHostController : public CompanionHostController<OHCIController> {
public:
    // Builds and, unless legacyOnly, starts the controller. window: the
    // register window to use in place of mapping base (tests).
    static Ref<OHCIHostController> create(u32 index, const Ref<PCISpace>& space, u32 base, u8 interruptLine,
                                          bool legacyOnly, const Ref<RegisterAccess>& window = nullptr);
    void configureDefaultPipe(u32 speed, u8 hubAddress, u8 hubPort) override;
    void preparePort(u8 port) override;
    ~OHCIHostController() override;

protected:
    bool portChangeTest(u8 port) override;
    bool takeConnectChange(u8 port, bool* connected) override;
    bool resetPort(u8 port, u32* speed) override;
    bool retryStep(u8 port, const Ref<USBDeviceInt>& device, bool reenumeration) override;
    void beforeReuse(u8 port) override;
    void attachFailed(u8 port) override;
    void serviceInterrupt() override;
    void enableInterrupts() override;

private:
    OHCIHostController(u32 index, const Ref<PCISpace>& space, u32 base, u8 line);
    void construct(bool legacyOnly, const Ref<RegisterAccess>& window);
    Ref<RegWindow> mapped;
};
