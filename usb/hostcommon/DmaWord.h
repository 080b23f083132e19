#pragma once
#include "platform/system/Types.h"

// Words of descriptors in memory that a controller reads and writes behind our
// back: every access is one aligned 32-bit load or store that the compiler may
// neither merge nor drop, ordered against the accesses around it.
namespace dma {
inline u32 load(const u8* p) { return __atomic_load_n(reinterpret_cast<const u32*>(p), __ATOMIC_ACQUIRE); }
inline void store(u8* p, u32 v) { __atomic_store_n(reinterpret_cast<u32*>(p), v, __ATOMIC_RELEASE); }
inline u32 load(const u8* base, u32 word) { return load(base + 4 * word); }
inline void store(u8* base, u32 word, u32 v) { store(base + 4 * word, v); }
}  // namespace dma
