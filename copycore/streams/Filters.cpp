/*
 * Builds the copying read, write and skip on lending calls that a derived filter supplies, and
 * guards the order of those calls. getData must be followed by consume, and getBuffer by commit;
 * while a buffer is lent, the other public transfer calls are refused with a warning in the log.
 * The guard sits in the public methods alone: readAll, writeAll and skipImpl go straight to the
 * Impl methods and leave it untouched.
 */
#include "Filters.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/CopyBytes.h"

void InFilterBase::getData(Ref<MemInStream>* buffer, u32 max) {
    if (!buffer) return;
    if (locked) {
        logAt(LOG_WARNING)->str("Call to InFilterBase::getData while locked!").endl();
        *buffer = nullptr;
        return;
    }
    // Set even when nothing gets lent, so a consume(0) is still due at the end of the data.
    locked = 1;
    getDataImpl(buffer, max);
}

void InFilterBase::consume(u32 n) {
    if (!locked) {
        logAt(LOG_WARNING)->str("Call to InFilterBase::consume while not locked").endl();
        return;
    }
    consumeImpl(n);
    locked = 0;
}

u32 InFilterBase::read(void* dst, u32 n) {
    if (locked) {
        logAt(LOG_WARNING)->str("Call to InFilterBase::read while locked!").endl();
        return 0;
    }
    return readAll(dst, n);
}

u32 InFilterBase::readAll(void* dst, u32 n) {
    u8* out = static_cast<u8*>(dst);
    u32 remaining = n;
    while (remaining > 0) {
        Ref<MemInStream> b;
        getDataImpl(&b, remaining);
        u32 avail = b ? b->length() : 0;
        u32 k = remaining < avail ? remaining : avail;
        // Nothing lent means no more data; the caller sees it as a short count.
        if (k == 0) break;
        copyBytes(out, b->data(), k);
        consumeImpl(k);
        out += k;
        remaining -= k;
    }
    return n - remaining;
}

u64 InFilterBase::skip(u64 n) {
    if (locked) {
        logAt(LOG_WARNING)->str("Call to InFilterBase::skip while locked!").endl();
        return 0;
    }
    return skipImpl(n);
}

u64 InFilterBase::skipImpl(u64 n) {
    u64 remaining = n;
    while (remaining > 0) {
        Ref<MemInStream> b;
        // One request holds at most a u32, so a longer skip takes several rounds.
        getDataImpl(&b, remaining < ALL_ONES32 ? u32(remaining) : ALL_ONES32);
        u32 avail = b ? b->length() : 0;
        u32 k = remaining < avail ? u32(remaining) : avail;
        consumeImpl(k);
        if (k == 0) break;
        remaining -= k;
    }
    return n - remaining;
}

void OutFilterBase::getBuffer(Ref<MemOutStream>* buffer) {
    if (!buffer) return;
    if (locked) {
        logAt(LOG_WARNING)
            ->str("Call to OutFilterBase::getBuffer while locked: ")
            .hex()
            .num(u64(uintptr_t(this)))
            .endl();
        *buffer = nullptr;
        return;
    }
    locked = 1;
    getBufferImpl(buffer);
}

u32 OutFilterBase::commit(u32 n) {
    if (!locked) {
        logAt(LOG_WARNING)->str("Call to OutFilterBase::commit while not locked").endl();
        return 0;
    }
    // The lock goes even when the filter took nothing, so the caller may ask for a buffer again.
    u32 k = commitImpl(n);
    locked = 0;
    return k;
}

u32 OutFilterBase::write(const void* src, u32 n) {
    if (locked) {
        logAt(LOG_WARNING)->str("Call to OutFilterBase::write while locked!").endl();
        return 0;
    }
    return writeAll(src, n);
}

void OutFilterBase::eof() {
    if (locked) {
        logAt(LOG_WARNING)->str("Call to eof OutFilterBase::eof while locked!").endl();
        return;
    }
    eofImpl();
}

u32 OutFilterBase::writeAll(const void* src, u32 n) {
    if (n == 0) {
        eofImpl();
        return 0;
    }
    const u8* in = static_cast<const u8*>(src);
    u32 remaining = n;
    while (remaining > 0) {
        Ref<MemOutStream> b;
        getBufferImpl(&b);
        // The copy starts at data(), so the whole capacity counts, not room(). Ten bytes into
        // buffers of four go as 4, 4 and 2.
        u32 room = b ? b->capacity() : 0;
        u32 d = remaining < room ? remaining : room;
        if (d == 0) break;
        copyBytes(b->data(), in, d);
        u32 k = commitImpl(d);
        if (k == 0) break;
        // Keeps remaining from wrapping below zero if a filter reports more than it was given.
        if (k > d) k = d;
        in += k;
        remaining -= k;
    }
    return n - remaining;
}

bool endData(const Ref<OutFilter>& out) {
    if (!out) return false;
    out->eof();
    Ref<OutFilterBase> b = refCast<OutFilterBase>(out);
    // An output not built on OutFilterBase has no way to report held-back bytes and counts as
    // fully written.
    return !b || b->allWritten();
}
