#pragma once
#include "Object.h"

// Page-aligned transfer memory. It is shared memory (a memfd), so a buffer
// handed to a service in another process is the same bytes on both sides.
class PMem : public virtual Object {
public:
    // Null when the platform refuses the size (see setGrantCap).
    static Ref<PMem> create(u64 size);
    // Tests cap the largest single grant, so that callers' halving retries run.
    // ALL_ONES64 removes the cap.
    static void setGrantCap(u64 bytes);
    static u64 grantCap();

    // The bytes [start, start + size) of another block, addressed from the
    // window's start; a device given the window as its shared buffer counts its
    // byte offsets from there. Null when the window does not lie inside base.
    static Ref<PMem> createWindow(const Ref<PMem>& base, u64 start, u64 size);

    // A number that names this memory's block to another process that was
    // handed its descriptor (OutMsg::shareMemory); 0 when it has none.
    u32 handle();
    // The block that a client shared under that handle, as far as a request
    // has brought it here (or this process holds it); null when unknown.
    static Ref<PMem> open(u32 handle);
    // Maps a block's descriptor received from another process; takes the
    // descriptor; null when it cannot be mapped.
    static Ref<PMem> adopt(int fd);

    u8* data() const { return base; }
    u64 size() const { return length; }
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
};

// Plain virtual memory; not shared.
class VMem : public virtual Object {
public:
    static Ref<VMem> create(u64 size);
    u8* data() const { return base; }
    u64 size() const { return length; }
    ~VMem() override;

private:
    VMem() = default;
    u8* base = nullptr;
    u64 length = 0;
};
