#pragma once
#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

// All ones: "no value", "from the start" or "to the end", as the callers use it.
constexpr u64 ALL_ONES64 = ~u64(0);
constexpr u32 ALL_ONES32 = ~u32(0);

// Ends the process with the platform's message; used for misuse that cannot be
// recovered from (a null Ref used, a bad container index).
[[noreturn]] void platformPanic(const char* what);
