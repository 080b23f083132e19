/*
 * Compresses and decompresses between memory streams with zlib. Both directions run through step,
 * which lends the streams' memory to zlib for one call and then advances them by what was used.
 * The zlib state lives from constructor to destructor, so data may arrive in many process calls
 * before finish drains the rest; reset starts a new stream on the same state.
 */
#include "ZlibFilters.h"
#include <zlib.h>
#include "copycore/log/Logger.h"

namespace {

enum Kind { DEFLATE, INFLATE };

// One step of either direction; the flush value and the call differ.
bool step(z_stream* z, Kind kind, const Ref<MemInStream>& in, const Ref<MemOutStream>& out, u32 maxIn, int flush) {
    u32 availIn = 0;
    if (in) {
        availIn = in->remaining() < maxIn ? in->remaining() : maxIn;
        z->next_in = const_cast<Bytef*>(in->current());
    } else {
        z->next_in = Z_NULL;
    }
    z->avail_in = availIn;
    // An output without memory is one without room: zlib then says so (-5).
    Bytef none = 0;
    u32 availOut = out && out->data() ? out->room() : 0;
    z->next_out = availOut ? out->current() : &none;
    z->avail_out = availOut;

    int rc = kind == DEFLATE ? deflate(z, flush) : inflate(z, flush);

    // zlib lowers avail_in by what it used: 100 offered and 30 left means 70 consumed. Both
    // streams advance before rc is looked at, so progress made in a failing call still counts.
    if (in) in->advance(availIn - z->avail_in);
    if (availOut) out->advance(availOut - z->avail_out);
    z->next_in = Z_NULL;
    z->next_out = Z_NULL;
    // Both results give true, so a deflate finish that filled the output may have more to write;
    // call it again with fresh room.
    if (rc == Z_OK || rc == Z_STREAM_END) return true;
    if (kind == INFLATE) logAt(LOG_ERROR)->str("Decompression error #").snum(rc).endl();
    else logAt(LOG_ERROR)->str("ZLib error ").snum(rc).endl();
    return false;
}

// The two directions differ only in their zlib calls and the finishing flush.
template <class Interface, Kind K>
class ZlibFilter : public Interface {
public:
    ZlibFilter() {
        z_stream zero = {};
        // Zeroed allocator fields make zlib use its own allocation functions.
        z = zero;
        // A failed initialisation leaves a stream on which every step fails with its line.
        if (K == DEFLATE)
            deflateInit2_(&z, 1, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY, ZLIB_VERSION, int(sizeof(z_stream)));
        else inflateInit_(&z, ZLIB_VERSION, int(sizeof(z_stream)));
    }
    ~ZlibFilter() override {
        if (K == DEFLATE) deflateEnd(&z);
        else inflateEnd(&z);
    }
    bool process(const Ref<MemInStream>& in, const Ref<MemOutStream>& out, u32 maxIn) override {
        return step(&z, K, in, out, maxIn, Z_NO_FLUSH);
    }
    bool finish(const Ref<MemOutStream>& out) override {
        // There is no new input here; only what zlib still holds can come out.
        return step(&z, K, nullptr, out, 0, K == DEFLATE ? Z_FINISH : Z_SYNC_FLUSH);
    }
    void reset() override {
        if (K == DEFLATE) deflateReset(&z);
        else inflateReset(&z);
    }

protected:
    // zlib's internal state points back to this struct, so it must stay at its address.
    z_stream z;
};

class ZlibDeflater : public ZlibFilter<DeflateFilter, DEFLATE> {
public:
    // Changing the level can make zlib first write out data taken under the old one, which is why
    // an output is needed here.
    bool setLevel(int level, const Ref<MemOutStream>& out) override {
        Bytef none = 0;
        u32 availOut = out && out->data() ? out->room() : 0;
        z.next_in = Z_NULL;
        z.avail_in = 0;
        z.next_out = availOut ? out->current() : &none;
        z.avail_out = availOut;
        int rc = deflateParams(&z, level, Z_DEFAULT_STRATEGY);
        if (availOut) out->advance(availOut - z.avail_out);
        z.next_out = Z_NULL;
        return rc == Z_OK;
    }
};

}  // namespace

Ref<DeflateFilter> DeflateFilter::create() { return Ref<DeflateFilter>(new ZlibDeflater()); }
Ref<InflateFilter> InflateFilter::create() { return Ref<InflateFilter>(new ZlibFilter<InflateFilter, INFLATE>()); }
