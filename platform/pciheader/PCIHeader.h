#pragma once
#include "platform/pcisvc/PCISpace.h"

// The type-0 header of a PCI function: base address registers and interrupt line.
class PCIType0Header : public virtual Object {
public:
    // Base address register n (0..5) as read; 0 past the end.
    u32 bar(u32 n) const { return n < 6 ? bars[n] : 0; }
    // The address it decodes: memory or I/O base without the flag bits.
    u32 barAddress(u32 n) const { return bar(n) & ((bar(n) & 1) ? ~3u : ~0xFu); }
    bool barIsIo(u32 n) const { return bar(n) & 1; }
    u8 interruptLine() const { return line; }
    u8 interruptPin() const { return pin; }

private:
    friend class PCIHeader;
    PCIType0Header() = default;
    u32 bars[6] = {};
    u8 line = 0, pin = 0;
};

// A PCI function's header, read once.
class PCIHeader : public virtual Object {
public:
    static Ref<PCIHeader> create(const Ref<PCISpace>& function);
    u16 vendorId() const { return u16(ids); }
    u16 deviceId() const { return u16(ids >> 16); }
    // class << 16 | subclass << 8 | programming interface
    u32 classCode() const { return klass; }
    u8 headerType() const { return type; }
    // Null unless the header is of type 0.
    Ref<PCIType0Header> type0() const { return view; }

private:
    PCIHeader() = default;
    u32 ids = 0, klass = 0;
    u8 type = 0;
    Ref<PCIType0Header> view;
};
