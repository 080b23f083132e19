/*
 * Peeks at the start of a stream by running its available data through a block list decoder and
 * copying the first decoded block out of the decoder's pool.
 */
#include "StreamBlocks.h"
#include "copycore/blocklist/BlockListDecoder.h"
#include "platform/system/Mem.h"

bool decodeFirstBlock(const Ref<ImageStreamReader>& stream, u8* out, u32 blockBytes, u64* block) {
    if (!stream || !out || blockBytes == 0) return false;
    Ref<BlockBufferPool> pool = BlockBufferPool::create(blockBytes, blockBytes);
    Ref<BlockListDecoder> decoder = BlockListDecoder::create(pool);
    if (!pool || !decoder) return false;
    Ref<MemInStream> data;
    stream->getData(&data, ALL_ONES32);
    if (data && data->remaining()) decoder->write(data->current(), data->remaining());
    // Taking zero bytes ends the access without moving the stream's position.
    stream->consume(0);
    void* run = nullptr;
    u64 first = 0;
    u32 count = 0;
    if (!pool->nextRun(&run, &first, &count) || count == 0) return false;
    // The source comes first here, unlike in memcpy.
    Mem::copy(run, out, blockBytes);
    if (block) *block = first;
    return true;
}
