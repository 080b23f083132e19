#include "ReadAhead.h"
#include <vector>
#include "copycore/threads/ThreadPool.h"

namespace {

// One piece of the inner input, read on the filter's thread.
class PieceRead : public PoolJob {
public:
    PieceRead(const Ref<InFilter>& inner, u32 bytes) : inner(inner), data(bytes) {}
    Ref<InFilter> inner;
    std::vector<u8> data;
    u32 length = 0;

protected:
    // short only where the inner input ends
    void work() override { length = inner->read(data.data(), u32(data.size())); }
};

class ReadAheadFilter : public InFilterBase {
public:
    ReadAheadFilter(const Ref<ThreadPool>& pool, const Ref<InFilter>& inner, u32 bytes)
        : pool(pool), inner(inner), job(new PieceRead(inner, bytes)), current(bytes), view(MemInStream::create()) {}
    ~ReadAheadFilter() override {
        settle();
        pool->shutdown();
    }

protected:
    void getDataImpl(Ref<MemInStream>* out, u32 max) override {
        if (pos == length && !ended) take();
        u32 k = length - pos;
        if (k > max) k = max;
        view->reset(current.data() + pos, k);
        *out = view;
    }

    void consumeImpl(u32 n) override { pos += n < view->length() ? n : view->length(); }

    u64 skipImpl(u64 n) override {
        u64 done = passOverHeld(n);
        if (done < n && !ended && running) {
            // the piece being read comes next: pass over it as well
            settle();
            takeFinished();
            done += passOverHeld(n - done);
        }
        if (done < n && !ended) {
            u64 k = inner->skip(n - done);
            if (k < n - done) ended = true;
            done += k;
        }
        return done;
    }

private:
    u64 passOverHeld(u64 n) {
        u64 k = length - pos;
        if (k > n) k = n;
        pos += u32(k);
        return k;
    }
    void start() {
        pool->add(job);
        running = true;
    }
    void settle() {
        if (!running) return;
        job->waitDone();
        running = false;
    }
    // The finished piece becomes the current one.
    void takeFinished() {
        std::swap(current, job->data);
        length = job->length;
        pos = 0;
        if (length < current.size()) ended = true;
    }
    // The next piece: the one read ahead, or one read now; the piece after it
    // is started at once.
    void take() {
        if (!running) start();
        settle();
        takeFinished();
        if (!ended) start();
    }

    Ref<ThreadPool> pool;
    Ref<InFilter> inner;
    Ref<PieceRead> job;
    std::vector<u8> current;
    Ref<MemInStream> view;
    u32 length = 0;
    u32 pos = 0;
    bool running = false;  // the job reads the next piece
    bool ended = false;    // the inner input has given all it holds
};

}  // namespace

Ref<InFilter> createReadAhead(const Ref<InFilter>& inner, u32 pieceBytes) {
    if (!inner || pieceBytes == 0) return nullptr;
    Ref<ThreadPool> pool = ThreadPool::create(1);
    if (!pool) return nullptr;
    return Ref<InFilter>(new ReadAheadFilter(pool, inner, pieceBytes));
}
