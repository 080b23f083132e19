#include "SegmentStreams.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

SegmentWriterBase::SegmentWriterBase(const Ref<String>& path, u64 limit)
    : path(path), staging(MemOutStream::create(STAGING_BYTES)), limit(limit) {}

void SegmentWriterBase::finish() {
    endSegment();
    if (path && counter != 0xFFFFFFFFu) emptySegment(segmentName(path, counter));
}

void SegmentWriterBase::getBufferImpl(Ref<MemOutStream>* buffer) {
    if (staging) staging->rewind();
    *buffer = staging;
}

u32 SegmentWriterBase::commitImpl(u32 n) {
    if (!staging || !path) return 0;
    if (n > staging->capacity()) n = staging->capacity();
    if (n == 0) return 0;
    u64 cur = hasSegment() ? segmentLength() : 0;
    if (!hasSegment() || cur + n >= limit) {
        if (counter == 0xFFFFFFFFu) return 0;  // no name is left for a further segment
        Ref<String> name = segmentName(path, counter);
        counter += 1;
        endSegment();
        if (!beginSegment(name)) return 0;
    }
    return writeSegment(staging->data(), n);
}

SegmentReaderBase::SegmentReaderBase(const Ref<String>& path)
    : path(path), view(MemInStream::create()), buffer(BUFFER_BYTES) {}

void SegmentReaderBase::openNext() {
    if (counter == NO_MORE || !path) return;
    Ref<String> name = segmentName(path, counter);
    // An empty segment past the first is what a writer leaves after its last one.
    if (openSegment(name) && (counter == 0 || segmentSize() > 0)) counter += 1;
    else stop();
}

void SegmentReaderBase::stop() {
    counter = NO_MORE;
    closeSegment();
}

void SegmentReaderBase::getDataImpl(Ref<MemInStream>* out, u32 max) {
    if (!hasSegment()) openNext();
    if (hasSegment() && buffered < BUFFER_BYTES) {
        u32 want = fillsWholeBuffer() || max > BUFFER_BYTES ? BUFFER_BYTES : max;
        if (want > buffered) {
            u32 k = readSegment(buffer.data() + buffered, want - buffered);
            for (u32 moves = 0; k == 0 && hasSegment() && moves < 2; moves++) {
                // Nothing read inside a segment is a failure, not its end.
                if (segmentPosition() < segmentSize()) {
                    logAt(LOG_ERROR)
                        ->str("Couldn't read ")
                        .str(segmentName(path, counter - 1))
                        .str(" at ")
                        .hex()
                        .num(segmentPosition())
                        .endl();
                    stop();
                    break;
                }
                openNext();
                if (hasSegment()) k = readSegment(buffer.data() + buffered, want - buffered);
            }
            if (k > want - buffered) k = want - buffered;
            buffered += k;
        }
    }
    view->reset(buffer.data(), buffered);
    *out = view;
}

u64 SegmentReaderBase::skipImpl(u64 n) {
    u32 held = n < buffered ? u32(n) : buffered;
    consumeImpl(held);
    u64 done = held;
    // bounded: each round moves on or opens the next segment, and segments end at a missing one
    while (done < n) {
        if (!hasSegment()) openNext();
        if (!hasSegment()) break;
        u64 k = advanceSegment(n - done);
        done += k;
        if (k == 0) {
            if (segmentPosition() < segmentSize()) {
                stop();
                break;
            }
            openNext();
        }
    }
    return done;
}

void SegmentReaderBase::consumeImpl(u32 n) {
    if (n > buffered) n = buffered;
    if (n < buffered) Mem::copy(buffer.data() + n, buffer.data(), buffered - n);
    buffered -= n;
    view->reset(buffer.data(), buffered);
}
