#include "TailHoldingSource.h"
#include <algorithm>
#include <cstring>
#include "copycore/blocklist/BlockListFormat.h"

u32 TailHoldingSource::fill(const Ref<MemOutStream>& out) {
    // Little room (a small read): through memory of our own, whose bytes go
    // out first from then on.
    if (spare || out->room() < DIRECT_ROOM) {
        if (out->room() == 0) return 0;
        if (!spare) spare = MemOutStream::create(0x10000);
        if (!spare) return 0;
        if (sparePos == spare->position()) {
            spare->rewind();
            sparePos = 0;
            if (fillDirect(spare) == 0) return 0;
        }
        u32 n = out->write(spare->data() + sparePos, spare->position() - sparePos);
        sparePos += n;
        return n;
    }
    return fillDirect(out);
}

u32 TailHoldingSource::read(void* dst, u32 n) {
    Ref<MemOutStream> o = MemOutStream::create();
    o->reset(dst, n);
    return fill(o);
}

// The inner source writes into out itself; only the newest bytes (at most
// the tail) move back into held, so the data is not copied twice on its way
// to the image. out has DIRECT_ROOM at least: the inner source always has
// room for a header beside the held bytes.
u32 TailHoldingSource::fillDirect(const Ref<MemOutStream>& out) {
    u32 start = out->position();
    while (out->position() == start) {
        if (done) {
            if (!released) return 0;
            u32 n = out->write(held.data(), u32(held.size()));
            held.erase(held.begin(), held.begin() + n);
            return n;
        }
        u32 base = out->position();
        out->write(held.data(), u32(held.size()));
        held.clear();
        u32 n = inner->fill(out);
        // the newest bytes, up to the tail's size, are held again
        u32 keep = std::min(hold, out->position() - base);
        held.assign(out->data() + out->position() - keep, out->data() + out->position());
        out->retract(keep);
        if (n == 0) {
            done = true;
            // Only a closing header is ever dropped; anything else is data.
            released = inner->blocksUnreadable() == 0 || !isEndHeader();
        }
    }
    return out->position() - start;
}

bool TailHoldingSource::isEndHeader() const {
    if (held.size() != RAW_HEADER_BYTES || std::memcmp(held.data(), RAW_MAGIC, BLOCKLIST_MAGIC_BYTES) != 0)
        return false;
    for (u32 i = 0; i < 8; ++i)
        if (held[BLOCKLIST_MAGIC_BYTES + i] != 0xFF) return false;
    return true;
}
