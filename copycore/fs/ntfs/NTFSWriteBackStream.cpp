/*
 * Keeps one window of an attribute stream in memory and serves reads and writes from it. Moving
 * the window flushes it first, so changed bytes reach the inner stream before the buffer is
 * reused. The position may lie outside the window; the next read or write then moves it.
 */
#include "NTFSWriteBackStream.h"
#include <algorithm>
#include "platform/system/Mem.h"

Ref<WriteBackStream> WriteBackStream::create(const Ref<NTFSAttributeStream>& inner, u32 capacity) {
    if (!inner || capacity == 0) return nullptr;
    return Ref<WriteBackStream>(new WriteBackStream(inner, capacity));
}

WriteBackStream::WriteBackStream(const Ref<NTFSAttributeStream>& s, u32 cap) : inner(s), capacity(cap) {
    buffer.reserve(capacity);
    refill(0);
}

WriteBackStream::~WriteBackStream() { flush(); }

bool WriteBackStream::flush() {
    if (!dirty) return true;
    inner->seek(s64(windowStart), false);
    if (inner->position() != windowStart) return false;
    u32 done = 0;
    // The whole window is written, in several pieces if the inner stream takes less. On failure
    // dirty stays set, so a later flush starts over from windowStart.
    while (done < buffer.size()) {
        u32 n = inner->write(buffer.data() + done, u32(buffer.size()) - done);
        if (n == 0) return false;
        done += n;
    }
    dirty = 0;
    return true;
}

bool WriteBackStream::refill(u64 at) {
    if (!flush()) return false;
    buffer.assign(capacity, 0);
    inner->seek(s64(std::min<u64>(at, u64(INT64_MAX))), false);
    // When the inner stream cannot get to that position the window stays empty, which read takes
    // as the end.
    u32 got = inner->position() == at ? inner->read(buffer.data(), capacity) : 0;
    buffer.resize(got);
    windowStart = at;
    return true;
}

void WriteBackStream::seek(s64 offset, bool relative) {
    if (!relative) {
        pos = offset < 0 ? 0 : u64(offset);
    } else if (offset < 0) {
        // Unsigned negation gives the right distance even for the smallest s64.
        u64 back = u64(0) - u64(offset);
        pos = back > pos ? 0 : pos - back;
    } else {
        pos += u64(offset);
    }
}

u32 WriteBackStream::read(void* data, u32 n) {
    u8* dst = static_cast<u8*>(data);
    u32 done = 0;
    while (done < n) {
        if (!inWindow()) {
            if (!refill(pos) || buffer.empty()) break;
            continue;
        }
        u64 at = pos - windowStart;
        u32 k = u32(std::min<u64>(n - done, buffer.size() - at));
        Mem::copy(buffer.data() + at, dst + done, k);
        done += k;
        pos += k;
    }
    return done;
}

u32 WriteBackStream::write(const void* data, u32 n) {
    const u8* src = static_cast<const u8*>(data);
    u32 done = 0;
    while (done < n) {
        if (!inWindow()) {
            if (!flush()) break;
            // A window opened by a write is not filled from the inner stream. It is only as long
            // as the rest of this write, so 10 bytes make a 10-byte window and flush writes
            // nothing that the caller did not supply.
            buffer.assign(std::min<u32>(n - done, capacity), 0);
            windowStart = pos;
        }
        u64 at = pos - windowStart;
        u32 k = u32(std::min<u64>(n - done, buffer.size() - at));
        Mem::copy(src + done, buffer.data() + at, k);
        done += k;
        pos += k;
        dirty = 1;
    }
    return done;
}
