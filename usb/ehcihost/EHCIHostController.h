#pragma once
#include "EHCISchedules.h"
#include "EHCITransfer.h"
#include "usb/hostcommon/HostController.h"
#include "platform/system/PMem.h"
#include "platform/system/RegWindow.h"

// One EHCI controller: taken from the BIOS (pass one), reset and started
// (running pass), its root ports watched; high-speed devices are enumerated
// here, low- and full-speed devices handed to the companion controller.
class EHCIHostController final : public HostController {
public:
    // The controller of the next EHCI function; null when there is none.
    // passOne: the BIOS hand-off only (and, in full-speed mode, the reset and
    // a start that gives every port to the companions).
    static Ref<EHCIHostController> create(u32 index, bool fullSpeed, bool passOne);

    int transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1, u32 address2,
                        u32 length2) override;
    int transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) override;
    int transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1, u32 address2,
                       u32 length2) override;
    int transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) override;
    void configureDefaultPipe(u32 speed, u8 hubAddress, u8 hubPort) override;
    void preparePort(u8) override {}
    int allocEndpointSlot(Ref<USBChannelInt> channel) override;
    void freeEndpointSlot(u8 transferType, u32 slot) override;

    bool isUp() const { return up; }
    u32 portStatus(u8 port);
    ~EHCIHostController() override;

protected:
    bool portChangeTest(u8 port) override;
    bool takeConnectChange(u8 port, bool* connected) override;
    bool resetPort(u8 port, u32* speed) override;
    bool retryStep(u8 port, const Ref<USBDeviceInt>& device, bool reenumeration) override;
    void serviceInterrupt() override;
    void enableInterrupts() override;

private:
    class Operational;
    EHCIHostController(u32 index, const Ref<PCISpace>& function, u32 base, u8 line, bool fullSpeed, bool passOne);
    void construct();
    bool reset();
    void start();
    bool switchOn(u32 commandBit, u32 statusBit);
    void portReset(u8 port, u32 settleMs);
    void handOn(u8 port, const char* text);
    // A port write that acknowledges no change it did not mean to.
    void portWrite(u8 port, u32 value);
    u32 op(u32 offset);
    void setOp(u32 offset, u32 value);
    int transfer(bool in, const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address1, u32 length1,
                 u32 address2, u32 length2, bool pair);
    // Waits for the chain; 0 when complete, else the transfer's error.
    int waitFor(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u8* qh, const EHCIChain& chain,
                u32 count, bool periodic, u32 generationBefore);

    bool fullSpeed, passOne;
    bool up = false;
    Ref<RegWindow> regs;
    u32 opBase = 0;
    Ref<PMem> asyncMemory, frameList, periodicMemory;
    Ref<EHCIAsyncSchedule> asyncSchedule;
    Ref<EHCIPeriodicSchedule> periodicSchedule;
};
