// Tagged records from an image: any bytes must give false or objects, never
// an over-read, a huge allocation or a hang.
#include "copycore/log/Logger.h"
#include "copycore/streams/MemStreams.h"
#include "copycore/tags/TagRegistry.h"
#include "copycore/tags/TaggedList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = setLogLevel(0);
    (void)quiet;
    if (size > 0xFFFFFFFFu) return 0;
    Ref<MemInStream> in = MemInStream::create(data, u32(size));
    for (int i = 0; i < 64 && in->remaining() > 0; ++i) {
        Ref<TaggedObject> obj;
        if (readTaggedRecord(in, &obj) == TAGGED_END) break;
    }
    // The same bytes as the payload of a list.
    Ref<TaggedList> list = TaggedList::create();
    list->read(MemInStream::create(data, u32(size)));
    for (Ref<TaggedEnumerator> e = list->enumerate(); e->hasMore(); e->next()) e->current()->typeTag();
    return 0;
}
