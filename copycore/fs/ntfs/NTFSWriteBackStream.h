#pragma once
#include <vector>
#include "NTFSAttributeStream.h"

// A buffered seekable stream in front of an attribute stream: reads fill a
// window of a fixed capacity, writes change the window and reach the inner
// stream when the window moves, on flush and on destruction.
class WriteBackStream : public InStrm, public OutStrm {
public:
    static Ref<WriteBackStream> create(const Ref<NTFSAttributeStream>& inner, u32 capacity);

    u32 read(void* data, u32 n) override;
    u32 write(const void* data, u32 n) override;
    bool flush() override;
    // Absolute: a negative offset gives 0. Relative: from the position, never
    // below 0. There is no upper bound.
    void seek(s64 offset, bool relative);
    u64 position() const { return pos; }
    ~WriteBackStream() override;

private:
    WriteBackStream(const Ref<NTFSAttributeStream>& s, u32 capacity);
    bool refill(u64 at);
    bool inWindow() const { return pos >= windowStart && pos - windowStart < buffer.size(); }

    Ref<NTFSAttributeStream> inner;
    u32 capacity;
    std::vector<u8> buffer;
    u64 windowStart = 0;
    u8 dirty = 0;
    u64 pos = 0;
};
