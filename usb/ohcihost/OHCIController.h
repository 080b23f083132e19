#pragma once
#include "OHCIRegisters.h"
#include "OHCITransfers.h"
#include "platform/system/PMem.h"
#include "platform/system/RegisterAccess.h"

// The controller's own steps below the host program's common frame: taking it
// from the BIOS, its memory, reset and start, and its root ports. Registers
// come through the mapped window (or a test's stand-in for it).
class OHCIController : public virtual Object {
public:
    static Ref<OHCIController> create(const Ref<RegisterAccess>& regs);

    // Asks the BIOS for the controller when interrupts are routed to it (at
    // most 500 tries, 1 ms apart), then masks and acknowledges every interrupt.
    void handOff();
    // The four zeroed blocks: periodic, bulk, control, HCCA; false when refused.
    bool allocateSchedules();
    // Host controller reset; false when it has not ended within 5000 ms.
    bool reset();
    // Schedules, frame timing, root-hub power; false when the reset fails.
    bool start(OHCITransfers::Host host);

    Ref<OHCITransfers> transfers() { return data; }
    Ref<RegisterAccess> registers() { return regs; }
    u8 portCount() const { return ports; }
    // 2 x POTPGT ms: the time the root hub wants between power-on and use.
    u32 powerOnDelay();

    u32 portStatus(u8 port) { return regs->read32(ohci::HC_RH_PORT_STATUS + 4 * port); }
    void writePort(u8 port, u32 value) { regs->write32(ohci::HC_RH_PORT_STATUS + 4 * port, value); }
    // A connect change on a valid port.
    bool connectChanged(u8 port);
    // Resets the port and tells the device's speed word; false when the
    // reset has not ended within 500 ms (the port is then to be given up).
    bool resetPort(u8 port, u32* speed);

    Ref<PMem> hccaMemory() { return hcca; }

private:
    OHCIController() = default;
    Ref<RegisterAccess> regs;
    Ref<PMem> periodic, bulk, control, hcca;
    Ref<OHCITransfers> data;
    u8 ports = 0;
};
