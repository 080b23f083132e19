#pragma once
#include "copycore/streams/MemStreams.h"

// Zero-copy input: the stream lends its own buffer for reading in place.
class InFilter : public InStrm {
public:
    // Lends the next data (at most max bytes); a null buffer or length 0: none.
    virtual void getData(Ref<MemInStream>* buffer, u32 max) = 0;
    // The caller used the first n bytes of the lent buffer.
    virtual void consume(u32 n) = 0;
    // Passes over the next n bytes without lending them; the bytes passed
    // over, fewer only where the data ends.
    virtual u64 skip(u64 n) = 0;
};

// Zero-copy output: the stream lends free space that the caller fills.
class OutFilter : public OutStrm {
public:
    virtual void getBuffer(Ref<MemOutStream>* buffer) = 0;
    // The caller filled the first n bytes; the result is what the stream took (0: failure).
    virtual u32 commit(u32 n) = 0;
    // No more data will follow.
    virtual void eof() = 0;
};

// Catches misuse of the lending protocol on one thread; no lock between threads.
class FilterLockBase {
protected:
    u8 locked = 0;
};

// The copying read on top of the zero-copy operations, and the lending guard.
class InFilterBase : public FilterLockBase, public InFilter {
public:
    void getData(Ref<MemInStream>* buffer, u32 max) override;
    void consume(u32 n) override;
    u32 read(void* dst, u32 n) override;
    u64 skip(u64 n) override;

protected:
    virtual void getDataImpl(Ref<MemInStream>* buffer, u32 max) = 0;
    virtual void consumeImpl(u32 n) = 0;
    virtual u32 readAll(void* dst, u32 n);
    // Reads through what it passes over; a stream that can seek does better.
    virtual u64 skipImpl(u64 n);
};

// The copying write on top of the zero-copy operations, and the lending guard.
class OutFilterBase : public FilterLockBase, public OutFilter {
public:
    void getBuffer(Ref<MemOutStream>* buffer) override;
    u32 commit(u32 n) override;
    // A write of zero bytes is the end-of-data signal.
    u32 write(const void* src, u32 n) override;
    void eof() override;
    // After the end of the data: every byte taken reached where the filter
    // puts it. A filter that holds bytes back until the end answers false
    // when the last of them could not go; a further end tries again.
    virtual bool allWritten() { return true; }

protected:
    virtual void getBufferImpl(Ref<MemOutStream>* buffer) = 0;
    virtual u32 commitImpl(u32 n) = 0;
    virtual u32 writeAll(const void* src, u32 n);
    virtual void eofImpl() = 0;
};

// Ends the data of out; whether every byte it took reached where it goes.
bool endData(const Ref<OutFilter>& out);
