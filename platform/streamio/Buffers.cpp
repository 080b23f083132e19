/*
 * Puts a byte buffer in front of a stream in either direction. Writes collect until the buffer is
 * full and are then flushed to the inner stream; reads are served from the buffer, which is
 * refilled only once it is used up.
 */
#include "InBuffer.h"
#include "OutBuffer.h"
#include "../system/Mem.h"

Ref<OutBuffer> OutBuffer::create(const Ref<OutStrm>& inner, u32 capacity) {
    if (!inner || capacity == 0) return nullptr;
    Ref<OutBuffer> b(new OutBuffer());
    b->inner = inner;
    b->bytes.resize(capacity);
    return b;
}

u32 OutBuffer::write(const void* data, u32 n) {
    const u8* src = static_cast<const u8*>(data);
    u32 done = 0;
    while (done < n) {
        // A full buffer is emptied only when more bytes come, so the last piece waits for flush()
        // or the destructor.
        if (used == bytes.size() && !flush()) return done;
        u32 k = u32(bytes.size()) - used;
        if (k > n - done) k = n - done;
        Mem::copy(src + done, bytes.data() + used, k);
        used += k;
        done += k;
    }
    return done;
}

// Bytes the inner stream refuses are discarded, and from then on every flush returns false, even
// if later bytes get through.
bool OutBuffer::flush() {
    u32 off = 0;
    while (off < used) {
        u32 k = inner->write(bytes.data() + off, used - off);
        if (k == 0) break;
        off += k;
    }
    bool ok = off == used;
    if (!ok) broken = 1;
    used = 0;
    return ok && !broken && inner->flush();
}

OutBuffer::~OutBuffer() {
    if (used) flush();
}

Ref<InBuffer> InBuffer::create(const Ref<InStrm>& inner, u32 capacity) {
    if (!inner || capacity == 0) return nullptr;
    Ref<InBuffer> b(new InBuffer());
    b->inner = inner;
    b->bytes.resize(capacity);
    return b;
}

u32 InBuffer::read(void* data, u32 n) {
    u8* dst = static_cast<u8*>(data);
    u32 done = 0;
    while (done < n) {
        if (pos == filled) {
            pos = 0;
            filled = inner->read(bytes.data(), u32(bytes.size()));
            // The inner stream has ended, so the caller gets fewer bytes than asked, or 0.
            if (filled == 0) break;
        }
        u32 k = filled - pos;
        if (k > n - done) k = n - done;
        Mem::copy(bytes.data() + pos, dst + done, k);
        pos += k;
        done += k;
    }
    return done;
}
