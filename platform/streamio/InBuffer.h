#pragma once
#include <vector>
#include "../system/Stream.h"

// Reads ahead from an inner stream in pieces of its capacity.
class InBuffer : public InStrm {
public:
    static Ref<InBuffer> create(const Ref<InStrm>& inner, u32 capacity);
    u32 read(void* data, u32 n) override;

private:
    InBuffer() = default;
    Ref<InStrm> inner;
    std::vector<u8> bytes;
    u32 pos = 0;
    u32 filled = 0;
};
