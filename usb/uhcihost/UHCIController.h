#pragma once
#include "UHCIRegisters.h"
#include "UHCITransfers.h"
#include "platform/system/PMem.h"
#include "platform/system/RegisterAccess.h"

// The controller's I/O registers as a window of 32 ports from its base.
class UHCIPortWindow : public RegisterAccess {
public:
    // Reserves the 32 ports; null when the base is 0 or they are refused.
    static Ref<UHCIPortWindow> reserve(u16 base);
    ~UHCIPortWindow() override;

protected:
    u64 read(u32 offset, u32 width) override;
    void write(u32 offset, u32 width, u64 value) override;

private:
    explicit UHCIPortWindow(u16 base) : base(base) {}
    u16 base;
};

// The controller's own steps below the host program's common frame: its
// root ports, taking it from the BIOS, its memory, reset and start.
class UHCIController : public virtual Object {
public:
    // io: the I/O window (or a test's stand-in); config: the PCI function's
    // configuration space (LEGSUP), may be null.
    static Ref<UHCIController> create(const Ref<RegisterAccess>& io, const Ref<RegisterAccess>& config);

    // Root ports answer with bit 7 set; at most 8.
    u8 countPorts();
    // Stops the controller (at most 10 ms) and acknowledges its interrupts.
    void stop();
    // Switches the BIOS's traps and SMIs off through LEGSUP.
    void handOff();
    bool allocateSchedules();
    bool reset();
    bool start(UHCITransfers::Host host);

    Ref<UHCITransfers> transfers() { return data; }
    Ref<RegisterAccess> registers() { return io; }
    u8 portCount() const { return ports; }
    u16 portStatus(u8 port) { return io->read16(uhci::PORTSC + 2 * port); }
    void writePort(u8 port, u16 value) { io->write16(uhci::PORTSC + 2 * port, value); }
    // Resets and enables the port; the device's speed word from the port.
    u32 resetPort(u8 port);
    Ref<PMem> frameList() { return frames; }

private:
    UHCIController() = default;
    Ref<RegisterAccess> io, config;
    Ref<PMem> frames, interruptQueue, bulkQueue, controlQueue;
    Ref<UHCITransfers> data;
    u8 ports = 0;
};
