#pragma once
#include "platform/system/Mem.h"

// Copies n bytes to dst and returns dst; runs of plain values go through it.
inline void* copyBytes(void* dst, const void* src, size_t n) {
    Mem::copy(src, dst, n);
    return dst;
}
