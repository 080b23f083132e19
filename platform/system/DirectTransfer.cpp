#include "DirectTransfer.h"
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace DirectTransfer {

namespace {

// The span one direct read fetches at most (a 1 MiB read at any offset is
// one request); each reading thread keeps one.
constexpr u64 BOUNCE_BYTES = 0x100000 + 2 * ALIGN;

struct Bounce {
    u8* data = nullptr;
    Bounce() {
        void* p = nullptr;
        if (posix_memalign(&p, ALIGN, BOUNCE_BYTES) == 0) data = static_cast<u8*>(p);
    }
    ~Bounce() { free(data); }
};

u8* threadBounce() {
    thread_local Bounce b;
    return b.data;
}

// Turns at partial blocks, shared by every file: the read-modify-write of a
// block by one writer must not take in the old bytes of another's sectors.
constexpr u32 EDGE_STRIPES = 64;
std::mutex edgeStripes[EDGE_STRIPES];

u32 stripeOf(u64 fileKey, u64 block) { return u32((fileKey * 0x9E3779B97F4A7C15ull + block) % EDGE_STRIPES); }

// The stripes of a span's partial first and last blocks, locked in order.
class EdgeGuard {
public:
    EdgeGuard(u64 fileKey, bool head, u64 first, bool tail, u64 last) {
        u32 a = head ? stripeOf(fileKey, first) : EDGE_STRIPES;
        u32 b = tail ? stripeOf(fileKey, last) : EDGE_STRIPES;
        if (a > b) std::swap(a, b);
        if (b == a) b = EDGE_STRIPES;
        for (u32 s : {a, b})
            if (s < EDGE_STRIPES) held[count++] = &edgeStripes[s];
        for (u32 i = 0; i < count; ++i) held[i]->lock();
    }
    ~EdgeGuard() {
        for (u32 i = count; i > 0; --i) held[i - 1]->unlock();
    }
    EdgeGuard(const EdgeGuard&) = delete;
    EdgeGuard& operator=(const EdgeGuard&) = delete;

private:
    std::mutex* held[2] = {nullptr, nullptr};
    u32 count = 0;
};

// take bytes of src at offset at through the bounce buffer, whose span of
// whole blocks holds them; the bytes of src written.
u64 writeSpan(int fd, u64 fileKey, u8* bounce, const u8* src, u64 take, u64 at, bool* no) {
    u64 start = at / ALIGN * ALIGN;
    u64 lead = at - start;
    u64 span = (lead + take + ALIGN - 1) / ALIGN * ALIGN;
    bool head = lead != 0, tail = (lead + take) % ALIGN != 0;
    u64 last = start + span - ALIGN;
    EdgeGuard turn(fileKey, head, start / ALIGN, tail, last / ALIGN);
    if (head && loop(fd, bounce, ALIGN, start, false, no) < ALIGN) return 0;
    if (tail && (last != start || !head) && loop(fd, bounce + span - ALIGN, ALIGN, last, false, no) < ALIGN) return 0;
    std::memcpy(bounce + lead, src, take);
    u64 k = loop(fd, bounce, span, start, true, no);
    if (k <= lead) return 0;
    return k - lead < take ? k - lead : take;
}

}  // namespace

AlignedBytes::AlignedBytes(u64 size) {
    void* p = nullptr;
    u64 whole = (size + ALIGN - 1) / ALIGN * ALIGN;
    if (whole && posix_memalign(&p, ALIGN, whole) == 0) {
        bytes = static_cast<u8*>(p);
        length = size;
    }
}

AlignedBytes::~AlignedBytes() { free(bytes); }

u64 loop(int fd, u8* p, u64 want, u64 offset, bool write, bool* refused) {
    u64 done = 0;
    while (done < want) {
        ssize_t r = write ? pwrite(fd, p + done, want - done, off_t(offset + done))
                          : pread(fd, p + done, want - done, off_t(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EINVAL && done == 0 && refused) *refused = true;
        if (r <= 0) break;
        done += u64(r);
    }
    return done;
}

u64 transfer(int cachedFd, int directFd, std::atomic<bool>* refused, u8* p, u64 want, u64 offset, bool write) {
    u64 done = 0;
    if (directFd >= 0 && !refused->load() && aligned(reinterpret_cast<uintptr_t>(p)) && aligned(offset)) {
        bool no = false;
        done = loop(directFd, p, want / ALIGN * ALIGN, offset, write, &no);
        if (no) refused->store(true);
    }
    return done + loop(cachedFd, p + done, want - done, offset + done, write, nullptr);
}

u64 write(int directFd, u64 fileKey, std::atomic<bool>* refused, const u8* src, u64 n, u64 offset) {
    if (directFd < 0 || refused->load()) return 0;
    bool no = false;
    u64 done = 0;
    // bounded: each round writes a whole span or stops
    while (done < n && !no) {
        u64 at = offset + done;
        const u8* from = src + done;
        u64 left = n - done;
        if (aligned(at) && aligned(reinterpret_cast<uintptr_t>(from)) && left >= ALIGN) {
            u64 want = left / ALIGN * ALIGN;
            u64 k = loop(directFd, const_cast<u8*>(from), want, at, true, &no);
            done += k;
            if (k < want) break;
            continue;
        }
        u8* bounce = threadBounce();
        if (!bounce) break;
        u64 lead = at % ALIGN;
        u64 take = left < BOUNCE_BYTES - lead ? left : BOUNCE_BYTES - lead;
        // where the caller's memory turns aligned with the file after the
        // first block, the rest goes straight
        if (lead && aligned(reinterpret_cast<uintptr_t>(from + (ALIGN - lead))) && take > ALIGN - lead)
            take = ALIGN - lead;
        u64 k = writeSpan(directFd, fileKey, bounce, from, take, at, &no);
        done += k;
        if (k < take) break;
    }
    if (no) refused->store(true);
    return done;
}

u64 read(int cachedFd, int directFd, std::atomic<bool>* refused, u8* dst, u64 n, u64 offset) {
    u8* bounce = directFd >= 0 && !refused->load() ? threadBounce() : nullptr;
    u64 done = 0;
    // bounded: each round reads a whole span or hands the rest to the cached handle
    while (bounce && done < n) {
        u64 at = offset + done;
        // whole blocks where both sides are aligned need no copy
        if (aligned(at) && aligned(reinterpret_cast<uintptr_t>(dst + done)) && n - done >= ALIGN) {
            bool no = false;
            u64 want = (n - done) / ALIGN * ALIGN;
            u64 k = loop(directFd, dst + done, want, at, false, &no);
            if (no) refused->store(true);
            done += k;
            if (k < want) break;
            continue;
        }
        u64 start = at / ALIGN * ALIGN;
        u64 lead = at - start;
        u64 span = (lead + (n - done) + ALIGN - 1) / ALIGN * ALIGN;
        if (span > BOUNCE_BYTES) span = BOUNCE_BYTES;
        bool no = false;
        u64 k = loop(directFd, bounce, span, start, false, &no);
        if (no) refused->store(true);
        u64 take = k > lead ? k - lead : 0;
        if (take > n - done) take = n - done;
        std::memcpy(dst + done, bounce + lead, take);
        done += take;
        // the file's end or a failure: the cached handle says which
        if (k < span) break;
    }
    return done + loop(cachedFd, dst + done, n - done, offset + done, false, nullptr);
}

}  // namespace DirectTransfer
