#include "StreamJobs.h"

void ReadJob::work() { filled = source && buffer ? source->fill(buffer) : 0; }

void WriteJob::work() {
    if (!writer) {
        failed = length > 0;
        return;
    }
    if (length == 0) {
        // the end: what the writer still held must reach its file too
        failed = endData(writer) ? 0 : 1;
        return;
    }
    while (written < length) {
        u32 k = writer->write(data + written, length - written);
        // a writer that claims more than it was given has taken it all
        if (k > length - written) k = length - written;
        written += k;
        if (k == 0) break;
    }
    failed = written < length ? 1 : 0;
}

void DecodeJob::setSink(const Ref<BlockSink>& sink) {
    if (decoder) decoder->setSink(sink);
}

void DecodeJob::attachReader(const Ref<InFilter>& r) {
    reader = r;
    if (decoder) decoder->reset();
}

void DecodeJob::work() {
    consumed = 0;
    if (!reader || !decoder) return;
    Ref<MemInStream> view;
    reader->getData(&view, ALL_ONES32);
    if (view && view->remaining() > 0) {
        consumed = decoder->write(view->current(), view->remaining());
        if (consumed > view->remaining()) consumed = view->remaining();
    }
    reader->consume(consumed);
}
