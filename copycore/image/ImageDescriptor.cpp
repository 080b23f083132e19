/*
 * Answers questions about a stored image in two ways. LiveImageDescriptor works each answer out
 * from the container's streams when asked, so later changes to them show. ImageInfo asks any
 * descriptor once, keeps the results and holds no reference to the container. Both creating
 * functions return null for a null source.
 */
#include "ImageDescriptor.h"
#include "platform/system/Mem.h"

namespace {

class LiveImageDescriptor : public ImageDescriptor {
public:
    LiveImageDescriptor(const Ref<ImageContainer>& c, bool known, u64 a, u64 b, u64 cc)
        : container(c), limitsKnown(known), limits{a, b, cc} {}
    Ref<String> name() override { return container->name; }
    u64 storedBytes() override {
        u64 sum = 0;
        for (auto& s : container->streams) sum += s->length;
        return sum;
    }
    u32 imageKind() override {
        // The empty test must come first, as it guards streams[0]. The first stream alone decides
        // whether the image is raw.
        if (container->streams.empty() || container->streams[0]->type == STREAM_TYPE_RAW) return 0;
        // A single partition stream gives 2; with a second stream beside it, or as a single
        // STREAM_TYPE_WINDOWS_BOOT stream, the answer is 1.
        if (container->streams.size() == 1 && container->streams[0]->type == STREAM_TYPE_PARTITION) return 2;
        return 1;
    }
    u32 reservedValue() override { return 0; }
    void dateTime(ImageDateTime* out) override {
        if (!out) return;
        const u8* d = container->date;
        out->day = d[0];
        out->month = d[1];
        out->year = getLE16(d + 2);
        out->hour = d[4];
        out->minute = d[5];
        out->second = d[6];
    }
    u64 size(u32 unit) override {
        if (unit == 1) {
            u64 top = 0;
            // The furthest end of any stream, not a sum. Streams starting at 0 and 2048 with
            // highest blocks 2047 and 9999 reach 2047 and 12047, so the size is 12048.
            for (auto& s : container->streams)
                if (s->start + s->highestBlock > top) top = s->start + s->highestBlock;
            return top + 1;
        }
        for (auto& s : container->streams)
            if (s->type == STREAM_TYPE_PARTITION) return s->highestBlock;
        return 0;
    }
    bool hasIncompleteStreams() override {
        for (auto& s : container->streams)
            if (s->incomplete) return true;
        return false;
    }
    // The values are handed out even when limitsKnown is false, so callers must look at the result
    // before using them. Any of the pointers may be null.
    bool sizeLimits(u64* a, u64* b, u64* c) override {
        if (a) *a = limits[0];
        if (b) *b = limits[1];
        if (c) *c = limits[2];
        return limitsKnown;
    }
    bool isRawImage() override { return !container->streams.empty() && container->streams[0]->type == STREAM_TYPE_RAW; }
    bool storesAllBlocks() override {
        // Blocks count from 0, so a highest block of 99 needs 100 stored blocks. One stream with
        // fewer is enough for false, which in turn makes defragAllowed() true.
        for (auto& s : container->streams)
            if (s->blockCount < s->highestBlock + 1) return false;
        return true;
    }
    u32 sourceSectorSize() override { return container->sourceSectorSize; }

private:
    Ref<ImageContainer> container;
    bool limitsKnown;
    u64 limits[3];
};

}  // namespace

Ref<ImageDescriptor> createLiveImageDescriptor(const Ref<ImageContainer>& container, bool limitsKnown, u64 a, u64 b,
                                               u64 c) {
    if (!container) return nullptr;
    return Ref<ImageDescriptor>(new LiveImageDescriptor(container, limitsKnown, a, b, c));
}

Ref<ImageInfo> ImageInfo::create(const Ref<ImageDescriptor>& d) {
    if (!d) return nullptr;
    Ref<ImageInfo> i(new ImageInfo());
    // Each answer is taken in a separate call, so the container should not change while the
    // snapshot is made.
    i->infoName = d->name();
    i->stored = d->storedBytes();
    i->kindValue = d->imageKind();
    i->reserved = d->reservedValue();
    i->sizeUnit1 = d->size(1);
    i->sizeUnit2 = 2;
    i->incomplete = d->hasIncompleteStreams();
    i->limitsKnown = d->sizeLimits(&i->limits[0], &i->limits[1], &i->limits[2]);
    i->raw = d->isRawImage();
    i->allBlocks = d->storesAllBlocks();
    i->sectorSize = d->sourceSectorSize();
    d->dateTime(&i->when);
    return i;
}

bool ImageInfo::sizeLimits(u64* a, u64* b, u64* c) {
    if (a) *a = limits[0];
    if (b) *b = limits[1];
    if (c) *c = limits[2];
    return limitsKnown;
}
