/*
 * Wraps the C memory calls so that a zero length touches nothing, and reads and writes
 * little-endian fields byte by byte, whatever the host's byte order or the pointer's alignment.
 */
#pragma once
#include <cstring>
#include "Types.h"

// Memory copy and fill. Note the argument order of copy: source first.
struct Mem {
    static void copy(const void* src, void* dst, size_t n) {
        // memmove allows the two ranges to overlap; with n 0 the pointers may be null.
        if (n) std::memmove(dst, src, n);
    }
    static void fill(void* dst, size_t n, u8 value) {
        if (n) std::memset(dst, value, n);
    }
    static void zero(void* dst, size_t n) { fill(dst, n, 0); }
    // Zero bytes compare as equal.
    static int compare(const void* a, const void* b, size_t n) { return n ? std::memcmp(a, b, n) : 0; }
};

// Little-endian field access for on-disk structures.
inline u16 getLE16(const void* p) {
    const u8* b = static_cast<const u8*>(p);
    // Bytes 34 12 (hex) give 0x1234.
    return u16(b[0] | (b[1] << 8));
}
inline u32 getLE32(const void* p) {
    const u8* b = static_cast<const u8*>(p);
    // Each byte is widened before its shift: as an int, a top byte of 0x80 or more would run into
    // the sign bit.
    return u32(b[0]) | (u32(b[1]) << 8) | (u32(b[2]) << 16) | (u32(b[3]) << 24);
}
inline u64 getLE64(const void* p) { return u64(getLE32(p)) | (u64(getLE32(static_cast<const u8*>(p) + 4)) << 32); }
inline void putLE16(void* p, u16 v) {
    u8* b = static_cast<u8*>(p);
    b[0] = u8(v);
    b[1] = u8(v >> 8);
}
inline void putLE32(void* p, u32 v) {
    u8* b = static_cast<u8*>(p);
    b[0] = u8(v);
    b[1] = u8(v >> 8);
    b[2] = u8(v >> 16);
    b[3] = u8(v >> 24);
}
inline void putLE64(void* p, u64 v) {
    putLE32(p, u32(v));
    putLE32(static_cast<u8*>(p) + 4, u32(v >> 32));
}
