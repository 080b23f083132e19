// An image container from a target volume: any bytes must give false or a
// container, never an over-read, a huge allocation or a hang; what was read
// must write out and read back to the same streams.
#include <cstdlib>
#include "copycore/image/ImageContainer.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/MemStreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = setLogLevel(0);
    (void)quiet;
    if (size > 0x100000) return 0;
    Ref<ImageContainer> c = ImageContainer::create();
    if (!c->read(MemInStream::create(data, u32(size)))) return 0;
    for (u32 i = 0; i < c->streamCount(); ++i) {
        Ref<StreamDescriptor> s = c->streamAt(i);
        s->sourceSectorSize();
        for (Ref<TaggedEnumerator> e = s->enumerate(); e->hasMore(); e->next()) e->current()->typeTag();
    }
    // what was read never grows by more than the records the writer adds
    Ref<MemOutStream> out = MemOutStream::create(u32(2 * size + 0x10000));
    if (!out || !c->write(out)) return 0;
    Ref<ImageContainer> again = ImageContainer::create();
    if (!again->read(MemInStream::create(out->data(), out->position()))) abort();
    if (again->streamCount() != c->streamCount()) abort();
    for (u32 i = 0; i < c->streamCount(); ++i) {
        Ref<StreamDescriptor> a = c->streamAt(i), b = again->streamAt(i);
        if (a->length != b->length || a->start != b->start || a->blockCount != b->blockCount ||
            a->highestBlock != b->highestBlock || a->type != b->type || a->incomplete != b->incomplete)
            abort();
    }
    return 0;
}
