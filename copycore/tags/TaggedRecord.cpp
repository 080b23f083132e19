/*
 * Writes and reads the framing that all tagged objects share: tag, size, payload. Reading makes
 * the object through the registry and lets it read from a PayloadStrm, which ends at the record's
 * size. Lists and pairs come back here for their own records, so these streams stack and an inner
 * record cannot read past the outer one.
 */
#include "copycore/tags/TaggedObject.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/ByteCounter.h"
#include "copycore/streams/StreamValues.h"
#include "copycore/tags/TagRegistry.h"

namespace {

// Records inside records (lists, pairs) nest no deeper than this.
constexpr u32 MAX_DEPTH = 64;
// Records being read on this thread; each thread counts its own nesting.
thread_local u32 depth = 0;

// A record's payload: reads stop at its size.
class PayloadStrm : public InStrm {
public:
    PayloadStrm(const Ref<InStrm>& inner, u32 size) : inner(inner), left(size) {}
    u32 read(void* dst, u32 n) override {
        if (n > left) n = left;
        if (n == 0) return 0;
        u32 k = inner->read(dst, n);
        // Capped at n, so that an inner stream reporting too much cannot wrap left below zero.
        left -= k <= n ? k : n;
        return k;
    }
    // Reads what the payload's reader left; false when the data ends first.
    bool skipRest() {
        u8 buf[512];
        while (left > 0) {
            u32 k = inner->read(buf, left < sizeof(buf) ? left : u32(sizeof(buf)));
            if (k == 0) return false;
            left -= k <= left ? k : left;
        }
        return true;
    }

private:
    Ref<InStrm> inner;
    u32 left;
};

// Lowers the count again on each way out of readTaggedRecord.
struct DepthGuard {
    DepthGuard() { ++depth; }
    ~DepthGuard() { --depth; }
};

}  // namespace

bool writeTagged(const Ref<OutStrm>& out, const Ref<TaggedObject>& object) {
    if (!out || !object) return false;
    if (!writeU32(out, object->typeTag())) return false;
    // The size stands before the payload, so the object is written twice, first into a counter. A
    // different second result would make the stored size wrong.
    Ref<ByteCounter> counter = ByteCounter::create();
    if (!object->write(counter) || counter->overflowed()) return false;
    if (!writeU32(out, counter->getCount())) return false;
    return object->write(out);
}

TaggedReadResult readTaggedRecord(const Ref<InStrm>& in, Ref<TaggedObject>* object) {
    if (!in || !object) return TAGGED_END;
    u32 tag, size;
    if (!readU32(in, &tag) || !readU32(in, &size)) return TAGGED_END;
    // The 65th nested record is refused. Its payload stays unread, so the stream is not at a next
    // record and the answer is TAGGED_END.
    if (depth >= MAX_DEPTH) {
        logAt(LOG_ERROR)->str("Tagged records nested too deep at tag ").hex().num(tag).endl();
        return TAGGED_END;
    }
    DepthGuard guard;
    *object = createByTag(tag);
    Ref<PayloadStrm> payload = makeRef<PayloadStrm>(in, size);
    bool ok = *object && (*object)->read(payload);
    // Runs even if the object is unknown or its read failed, so that the stream reaches the next
    // record.
    if (!payload->skipRest()) {
        logAt(LOG_ERROR)
            ->str("Tagged record passes the end of the data: tag ")
            .hex()
            .num(tag)
            .str(" size ")
            .num(size)
            .endl();
        return TAGGED_END;
    }
    return ok ? TAGGED_OK : TAGGED_FAILED;
}

bool readTagged(const Ref<InStrm>& in, Ref<TaggedObject>* object) { return readTaggedRecord(in, object) == TAGGED_OK; }
