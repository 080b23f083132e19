#pragma once
#include "platform/system/Types.h"

// LZNT1, the chunked LZ77 format of NTFS compression units. Both routines
// work in place on one whole unit of unitSize bytes (16 clusters).

// Replaces the compressed stream at the start of the unit by the unit's data.
// Whatever the stream holds, nothing outside the unit is read or written; a
// stream that ends early leaves zeros behind its last chunk. False when the
// stream is damaged (a back-reference before the chunk start, a cut token).
bool lznt1Decompress(u8* unit, u32 unitSize);
// Replaces the unit's data by its compressed stream and returns the clusters
// it needs; 16, with the unit untouched, when compression saves no cluster.
u32 lznt1Compress(u8* unit, u32 unitSize, u32 clusterSize);
