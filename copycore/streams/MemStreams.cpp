/*
 * Moves bytes between callers and a block of memory, keeping pos within the size so that the
 * unsigned subtractions cannot wrap.
 */
#include "MemStreams.h"
#include <new>
#include "copycore/streams/CopyBytes.h"

u32 MemInStream::read(void* dst, u32 n) {
    u32 k = n < len - pos ? n : len - pos;
    if (k == 0 || !dst) return 0;
    copyBytes(dst, bytes + pos, k);
    pos += k;
    return k;
}

void MemInStream::reset(const void* data, u32 length) {
    bytes = static_cast<const u8*>(data);
    len = data ? length : 0;
    pos = 0;
}

Ref<MemOutStream> MemOutStream::create(u32 size) {
    Ref<MemOutStream> s(new MemOutStream());
    if (size) {
        s->bytes = new (std::nothrow) u8[size];
        // The half-built stream has no memory and owned is still 0, so dropping it frees nothing.
        if (!s->bytes) return nullptr;
    }
    s->cap = size;
    s->owned = 1;
    return s;
}

u32 MemOutStream::write(const void* src, u32 n) {
    u32 k = n < cap - pos ? n : cap - pos;
    if (k == 0 || !src) return 0;
    copyBytes(bytes + pos, src, k);
    pos += k;
    return k;
}

void MemOutStream::reset(void* data, u32 capacity) {
    // Must run before bytes is overwritten, so data must not point into the stream's own memory.
    if (owned) delete[] bytes;
    bytes = static_cast<u8*>(data);
    cap = data ? capacity : 0;
    pos = 0;
    owned = 0;
}

MemOutStream::~MemOutStream() {
    if (owned) delete[] bytes;
}
