#pragma once
#include "platform/system/Stream.h"

// Input over memory it does not own; what filters lend for in-place reading.
class MemInStream : public InStrm {
public:
    static Ref<MemInStream> create() { return Ref<MemInStream>(new MemInStream(nullptr, 0)); }
    static Ref<MemInStream> create(const void* data, u32 length) {
        return Ref<MemInStream>(new MemInStream(data, length));
    }

    // Copies up to n of the unread bytes.
    u32 read(void* dst, u32 n) override;
    // Points the stream at other memory, from its start.
    void reset(const void* data, u32 length);

    const u8* data() const { return bytes; }
    u32 position() const { return pos; }
    u32 length() const { return len; }
    u32 remaining() const { return len - pos; }
    const u8* current() const { return bytes + pos; }
    // Moves on by n bytes, at most to the end.
    void advance(u32 n) { pos += n < len - pos ? n : len - pos; }

private:
    MemInStream(const void* data, u32 length) : bytes(static_cast<const u8*>(data)), len(data ? length : 0) {}
    const u8* bytes;
    u32 pos = 0;
    u32 len;
};

// Output into memory, its own (from create(size)) or a caller's (after reset).
class MemOutStream : public OutStrm {
public:
    // size bytes of its own; null when they cannot be had.
    static Ref<MemOutStream> create(u32 size);
    static Ref<MemOutStream> create() { return Ref<MemOutStream>(new MemOutStream()); }

    // Takes up to n bytes, as many as there is room for.
    u32 write(const void* src, u32 n) override;
    // Frees memory of its own, then writes into the caller's from its start.
    void reset(void* data, u32 capacity);

    u8* data() const { return bytes; }
    u32 capacity() const { return cap; }
    u32 position() const { return pos; }
    u32 room() const { return cap - pos; }
    u8* current() const { return bytes + pos; }
    void advance(u32 n) { pos += n < cap - pos ? n : cap - pos; }
    // Takes back the last n bytes written (all of them when there are fewer).
    void retract(u32 n) { pos -= n < pos ? n : pos; }
    // Back to the start, keeping the memory.
    void rewind() { pos = 0; }
    bool ownsMemory() const { return owned != 0; }
    ~MemOutStream() override;

private:
    MemOutStream() = default;
    u8* bytes = nullptr;
    u32 cap = 0;
    u32 pos = 0;
    u8 owned = 0;
};
