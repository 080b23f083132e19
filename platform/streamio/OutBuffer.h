#pragma once
#include <vector>
#include "../system/Stream.h"

// Gathers small writes and passes them on in pieces of its capacity.
class OutBuffer : public OutStrm {
public:
    static Ref<OutBuffer> create(const Ref<OutStrm>& inner, u32 capacity);
    u32 write(const void* data, u32 n) override;
    // Passes on what is gathered; false when the inner stream took less.
    bool flush() override;
    // Whether every byte so far was taken by the inner stream.
    bool failed() const { return broken != 0; }
    ~OutBuffer() override;

private:
    OutBuffer() = default;
    Ref<OutStrm> inner;
    std::vector<u8> bytes;
    u32 used = 0;
    u8 broken = 0;
};
