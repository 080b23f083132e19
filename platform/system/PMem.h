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

    u8* data() const { return base; }
    u64 size() const { return length; }
    int fd() const { return memfd; }
    ~PMem() override;

private:
    PMem() = default;
    u8* base = nullptr;
    u64 length = 0;
    int memfd = -1;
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
