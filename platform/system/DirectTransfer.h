#pragma once
#include <atomic>
#include <utility>
#include "Types.h"

// Transfers that bypass the page cache (O_DIRECT). Linux takes them only
// with buffer, offset and length aligned to the file system's block; a file
// system that refuses them (EINVAL) is served by the file's cached handle
// from then on. Reading a file once through the cache costs far more than
// the copy itself: every page is fetched, filled and mapped anew.
namespace DirectTransfer {

// What every file system and device here takes for direct transfers.
constexpr u64 ALIGN = 4096;
inline bool aligned(u64 v) { return v % ALIGN == 0; }

// Memory that direct transfers take: its start aligned, its size rounded up
// to whole blocks. Empty when the memory cannot be had.
class AlignedBytes {
public:
    AlignedBytes() = default;
    explicit AlignedBytes(u64 size);
    ~AlignedBytes();
    AlignedBytes(AlignedBytes&& o) noexcept { swap(o); }
    AlignedBytes& operator=(AlignedBytes&& o) noexcept {
        swap(o);
        return *this;
    }
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;
    void swap(AlignedBytes& o) noexcept {
        std::swap(bytes, o.bytes);
        std::swap(length, o.length);
    }
    u8* data() const { return bytes; }
    u64 size() const { return length; }

private:
    u8* bytes = nullptr;
    u64 length = 0;
};

// pread or pwrite until want bytes are done or a call fails; the bytes done.
// *refused (when given): the first call failed with EINVAL.
u64 loop(int fd, u8* p, u64 want, u64 offset, bool write, bool* refused);

// The aligned part through directFd when p and offset are aligned, the rest
// and whatever a direct transfer left through cachedFd (a failing sector
// fails there too, so the count stays right). directFd may be -1.
u64 transfer(int cachedFd, int directFd, std::atomic<bool>* refused, u8* p, u64 want, u64 offset, bool write);

// Writes n bytes at any offset from any buffer through directFd alone, so
// that no block of the file is written through the cache beside a direct
// write: whole blocks that lie aligned in src go straight, any other span
// through a buffer of the calling thread's own, its partial first and last
// blocks read from the file first. Two writers of one partial block take
// turns (fileKey names the file; blocks past the file's end are the caller's
// to avoid). The bytes written; short on a failure, or when the file system
// refuses direct transfers (*refused then set).
u64 write(int directFd, u64 fileKey, std::atomic<bool>* refused, const u8* src, u64 n, u64 offset);

// Reads n bytes at any offset into any buffer: the whole blocks that land
// aligned in dst come through directFd straight into it, any other span
// through directFd into a buffer of the calling thread's own, copied out.
// The bytes read; short at the file's end.
u64 read(int cachedFd, int directFd, std::atomic<bool>* refused, u8* dst, u64 n, u64 offset);

}  // namespace DirectTransfer
