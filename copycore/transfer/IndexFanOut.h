#pragma once
#include <vector>
#include "copycore/blocklist/BlockListSource.h"
#include "copycore/image/ImageStreams.h"

// Hands every block-list header position of one writer to the stream writer
// of each target, in the order they were added.
class IndexFanOut : public BlockListProgress {
public:
    static Ref<IndexFanOut> create() { return Ref<IndexFanOut>(new IndexFanOut()); }
    void add(const Ref<ImageStreamWriter>& w) {
        if (w) writers.push_back(w);
    }
    void headerProduced(u64 position, u64 firstBlock) override {
        for (const Ref<ImageStreamWriter>& w : writers) w->addIndexRecord(position, firstBlock);
    }
    void other(u64, u64) override {}

private:
    IndexFanOut() = default;
    std::vector<Ref<ImageStreamWriter>> writers;
};
