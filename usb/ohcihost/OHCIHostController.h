#pragma once
#include "OHCIController.h"
#include "usb/hostcommon/HostController.h"

// One OHCI controller of the program: the common host frame with the OHCI
// registers, root ports, interrupt handling and transfers.
class OHCIHostController : public HostController {
public:
    // Builds and, unless legacyOnly, starts the controller. window: the
    // register window to use in place of mapping base (tests).
    static Ref<OHCIHostController> create(u32 index, const Ref<PCISpace>& space, u32 base, u8 interruptLine,
                                          bool legacyOnly, const Ref<RegisterAccess>& window = nullptr);
    // The next OHCI function of the machine: its BAR 0 and interrupt line
    // (0 when the hardware mask forbids interrupt lines); null when none is left.
    static Ref<PCISpace> findOhciController(u32* registerBase, u8* interruptLine);

    bool isStarted() const { return started; }
    Ref<OHCIController> hardware() { return hw; }

    int transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1, u32 address2,
                        u32 length2) override;
    int transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) override;
    int transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1, u32 address2,
                       u32 length2) override;
    int transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) override;
    void configureDefaultPipe(u32 speed, u8 hubAddress, u8 hubPort) override;
    void preparePort(u8 port) override;
    int allocEndpointSlot(Ref<USBChannelInt> channel) override;
    void freeEndpointSlot(u8 transferType, u32 slot) override;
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
    OHCITransfers::Host transferHost();
    Ref<RegWindow> mapped;
    Ref<OHCIController> hw;
    bool started = false;
};
