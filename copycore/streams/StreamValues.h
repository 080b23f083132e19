#pragma once
#include "platform/system/Stream.h"

// Little-endian values, each moved with one read or write call; true only
// when all of its bytes moved.
bool readU32(const Ref<InStrm>& in, u32* value);
bool readU64(const Ref<InStrm>& in, u64* value);
bool writeU32(const Ref<OutStrm>& out, u32 value);
bool writeU64(const Ref<OutStrm>& out, u64 value);
