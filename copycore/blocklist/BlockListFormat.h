#pragma once
#include "platform/system/Types.h"

// The two block-list formats: raw runs ("BLOCKS0.0.01") and per-buffer zlib
// entries ("CBLOCK1.0.00"), both ended by a raw header whose first block is all ones.
constexpr u32 BLOCKLIST_MAGIC_BYTES = 12;
constexpr u32 RAW_HEADER_BYTES = 22;
constexpr u32 COMPRESSED_HEADER_BYTES = 30;
extern const char RAW_MAGIC[13];         // "BLOCKS0.0.01"
extern const char COMPRESSED_MAGIC[13];  // "CBLOCK1.0.00"

// RFC 1071: the complement of the folded sum of the little-endian 16-bit words.
u16 internetChecksum(const u8* data, u32 words);
void makeRawHeader(u8* out, u64 firstBlock);
void makeCompressedHeader(u8* out, u64 firstBlock, u32 blocks);
