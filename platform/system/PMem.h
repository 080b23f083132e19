#pragma once
#include "Object.h"

// Page-aligned transfer memory. It is shared memory (a memfd, or guest RAM of
// the hardware link), so a buffer handed to a service in another process is
// the same bytes on both sides.
class PMem : public virtual Object {
public:
    // Null when the platform refuses the size (see setGrantCap). Through the
    // hardware link, guest RAM with a physical address where it fits (up to
    // an eighth of guest RAM each, a quarter for all of them); a memfd otherwise.
    static Ref<PMem> create(u64 size);
    // Physical memory for controllers: contiguous, aligned (align 0: a page),
    // with a 32-bit physical address that is never 0. Through the hardware link
    // it is guest RAM that the emulated controllers read and write; without one,
    // shared memory of this process with an address of its own. cacheable is
    // recorded only. Null when refused.
    static Ref<PMem> create(u64 size, bool cacheable, u32 align);
    // The bytes of [phys, phys + length) when they lie in one live buffer of
    // this process; null otherwise.
    static u8* hostPointer(u32 phys, u32 length);
    // Tests cap the largest single grant, so that callers' halving retries run.
    // ALL_ONES64 removes the cap.
    static void setGrantCap(u64 bytes);
    static u64 grantCap();

    // The bytes [start, start + size) of another block, addressed from the
    // window's start; a device given the window as its shared buffer counts its
    // byte offsets from there. Null when the window does not lie inside base.
    static Ref<PMem> createWindow(const Ref<PMem>& base, u64 start, u64 size);

    // A number that names this memory's block to another process: for a block
    // with a descriptor, one that travels with a message (OutMsg::shareMemory)
    // or lives in this process; for guest RAM of the hardware link, its
    // physical address, which the broker opens. 0 when it has neither.
    u32 handle();
    // The block of that handle: one a message brought here or this process
    // holds, else physical memory by its address (through the link, or this
    // process's own). Both hold it until both have dropped it; null when unknown.
    static Ref<PMem> open(u32 handle);
    // Maps a block's descriptor received from another process; takes the
    // descriptor; null when it cannot be mapped.
    static Ref<PMem> adopt(int fd);

    u8* data() const { return base; }
    u64 size() const { return length; }
    // The physical address (0 for memory that is not physical).
    u32 physical() const { return phys; }
    // Of a window: the descriptor of the block it lies in.
    int fd() const { return memfd; }
    // The block a window lies in and the window's start in it; a block that is
    // no window is its own base, at offset 0.
    Ref<PMem> baseMemory() { return parent ? parent : Ref<PMem>(this); }
    u64 baseOffset() const { return parentOffset; }
    ~PMem() override;

private:
    PMem() = default;
    u8* base = nullptr;
    u64 length = 0;
    int memfd = -1;
    Ref<PMem> parent;
    u64 parentOffset = 0;
    u32 phys = 0;
    bool linked = false;      // guest RAM of the hardware link
    bool plainGuest = false;  // a plain block (create(size)) in guest RAM
    void enlist();
    static Ref<PMem> openPhysical(u32 address);
    // Maps a buffer the broker granted (given back when the mapping fails).
    static Ref<PMem> linkedBuffer(class HwLink* link, u64 address, u64 granted, u64 size);
};

class RegWindow;

// Plain virtual memory; not shared.
class VMem : public virtual Object {
public:
    static Ref<VMem> create(u64 size);
    // The register window of a device at a physical address (a memory BAR of a
    // PCI function this program holds); null when refused. uncached and
    // writeCombined are recorded only.
    static Ref<RegWindow> map(u32 phys, u32 size, bool uncached, bool writeCombined = true);
    // Unmaps a window; later accesses through it are ignored.
    static void free(const Ref<RegWindow>& window, u32 size);
    u8* data() const { return base; }
    u64 size() const { return length; }
    ~VMem() override;

private:
    VMem() = default;
    u8* base = nullptr;
    u64 length = 0;
};
