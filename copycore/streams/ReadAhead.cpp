#include "ReadAhead.h"
#include <deque>
#include <vector>
#include "copycore/threads/ThreadPool.h"
#include "platform/system/DirectTransfer.h"

using DirectTransfer::AlignedBytes;

namespace {

// Pieces read ahead of the one the caller works through: enough that the
// device keeps reading while the caller is slower for a while.
constexpr u32 PIECES_AHEAD = 3;

// One piece of the inner input, read on the filter's thread; the thread
// takes them in order, so each continues where the one before ended. Its
// memory is aligned, so that a direct read of a file lands in it uncopied.
class PieceRead : public PoolJob {
public:
    PieceRead(const Ref<InFilter>& inner, u32 bytes) : inner(inner), data(bytes) {}
    Ref<InFilter> inner;
    AlignedBytes data;
    u32 length = 0;

protected:
    // short only where the inner input ends
    void work() override { length = data.data() ? inner->read(data.data(), u32(data.size())) : 0; }
};

class ReadAheadFilter : public InFilterBase {
public:
    ReadAheadFilter(const Ref<ThreadPool>& pool, const Ref<InFilter>& inner, u32 bytes)
        : pool(pool), inner(inner), current(bytes), view(MemInStream::create()) {
        for (u32 i = 0; i < PIECES_AHEAD; ++i) idle.push_back(Ref<PieceRead>(new PieceRead(inner, bytes)));
    }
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
        // the pieces being read come next: pass over them as well
        while (done < n && !ended && !reading.empty()) {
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
    // Every idle piece starts reading, unless the inner input has ended.
    void startIdle() {
        while (!ended && !idle.empty()) {
            reading.push_back(idle.back());
            idle.pop_back();
            pool->add(reading.back());
        }
    }
    void settle() {
        for (const Ref<PieceRead>& r : reading) r->waitDone();
        for (const Ref<PieceRead>& r : reading) idle.push_back(r);
        reading.clear();
    }
    // The oldest piece read becomes the current one; once it came short, the
    // pieces after it hold nothing.
    void takeFinished() {
        Ref<PieceRead> r = reading.front();
        reading.pop_front();
        r->waitDone();
        current.swap(r->data);
        length = r->length;
        pos = 0;
        idle.push_back(r);
        if (length < current.size()) {
            ended = true;
            settle();
        }
    }
    // The next piece: the oldest read ahead, or one read now; the pieces
    // after it are started at once.
    void take() {
        if (reading.empty()) startIdle();
        if (reading.empty()) return;
        takeFinished();
        startIdle();
    }

    Ref<ThreadPool> pool;
    Ref<InFilter> inner;
    std::deque<Ref<PieceRead>> reading;  // oldest first, queued on the thread or done
    std::vector<Ref<PieceRead>> idle;
    AlignedBytes current;
    Ref<MemInStream> view;
    u32 length = 0;
    u32 pos = 0;
    bool ended = false;  // the inner input has given all it holds
};

}  // namespace

Ref<InFilter> createReadAhead(const Ref<InFilter>& inner, u32 pieceBytes) {
    if (!inner || pieceBytes == 0) return nullptr;
    Ref<ThreadPool> pool = ThreadPool::create(1);
    if (!pool) return nullptr;
    return Ref<InFilter>(new ReadAheadFilter(pool, inner, pieceBytes));
}
