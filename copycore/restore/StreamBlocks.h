#pragma once
#include "copycore/image/ImageStreams.h"

// Decodes the first block of a stream's data into out (blockBytes bytes) and
// gives its block number; false when the data yields no block. The stream's
// input lock is released afterwards, so the stream can be read from its start.
bool decodeFirstBlock(const Ref<ImageStreamReader>& stream, u8* out, u32 blockBytes, u64* block);
