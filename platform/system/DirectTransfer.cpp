#include "DirectTransfer.h"
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
