/*
 * Turns block-device calls into request messages on a channel and takes the results from the
 * replies. All requests pass through ask, and a missing reply becomes 0, null or a short count.
 * Plain and shared transfers are cut into chunks sized from the last block size the service gave.
 * Shared transfers need a buffer attached first; they use it directly when the service has mapped
 * it, and otherwise go through read and write.
 */
#include "ChannelBlockDev.h"
#include <vector>
#include "../system/Mem.h"
#include "BlockDevCommand.h"
#include "BlockDevServer.h"

Ref<BlockDev> ChannelBlockDev::open(const Ref<String>& name) {
    Ref<Con> con = Con::create(BlockDevServer::channelName(name), REPLY_TIMEOUT_MS);
    if (!con) return nullptr;
    Ref<ChannelBlockDev> d(new ChannelBlockDev(con));
    // Called for its side effect of filling knownBlockSize. A 0 here does not fail the open, as
    // chunkBlocks asks again.
    d->blockSize();
    return d;
}

Ref<InMsg> ChannelBlockDev::ask(u32 command, const void* payload, u32 size, const Ref<PMem>& memory) {
    Ref<OutMsg> m = OutMsg::create(size);
    m->setWord(command);
    if (size) m->write(payload, size);
    // The memory travels with the message that names its handle, so that the service can open it.
    if (memory) m->shareMemory(memory);
    return con->request(m);
}

u32 ChannelBlockDev::askWord(u32 command) {
    Ref<InMsg> r = ask(command);
    return r ? r->word() : 0;
}

u32 ChannelBlockDev::blockSize() {
    // Asks the service anew on each call. A failed request stores 0, which makes the next
    // chunkBlocks ask again.
    knownBlockSize = askWord(BlockDevCommand::blockSize);
    return knownBlockSize;
}

u64 ChannelBlockDev::blockCount() {
    Ref<InMsg> r = ask(BlockDevCommand::blockCount);
    u8 b[8];
    // Word 1 marks a valid count; a reply without the full eight bytes is treated as a failure
    // too.
    if (!r || r->word() != 1 || r->read(b, 8) != 8) return 0;
    return getLE64(b);
}

u32 ChannelBlockDev::chunkBlocks() {
    // A unit that was not ready when it was opened may be by now.
    if (knownBlockSize == 0) blockSize();
    u32 bs = knownBlockSize;
    // Accepts powers of two from 512 up to the cap, which they divide evenly: 4096-byte blocks
    // give chunks of 4096 blocks. The 0 for other sizes keeps the transfer loops from starting.
    if (bs < 512 || bs > BlockDevCommand::maxPlainBytes || (bs & (bs - 1))) return 0;
    return BlockDevCommand::maxPlainBytes / bs;
}

u32 ChannelBlockDev::read(u64 lba, u32 count, void* buffer) {
    if (!buffer || count == 0) return 0;
    u8* out = static_cast<u8*>(buffer);
    u8 head[12];
    if (lba == IDENTIFY_LBA) {
        // The geometry block: one 512-byte block whatever the block size.
        putLE64(head, lba);
        putLE32(head + 8, 1);
        Ref<InMsg> r = ask(BlockDevCommand::read, head, 12);
        // The size is checked before copying, so a short reply leaves the caller's buffer
        // untouched.
        if (!r || r->word() == 0 || r->size() < BlockDevCommand::geometryBytes) return 0;
        r->read(out, BlockDevCommand::geometryBytes);
        return 1;
    }
    u32 chunk = chunkBlocks();
    u32 done = 0;
    while (chunk && done < count) {
        u32 n = count - done < chunk ? count - done : chunk;
        putLE64(head, lba + done);
        putLE32(head + 8, n);
        Ref<InMsg> r = ask(BlockDevCommand::read, head, 12);
        if (!r) break;
        // Only blocks whose data came count as read.
        u32 got = r->word() < n ? r->word() : n;
        // A word of 8 with 3000 bytes of 512-byte blocks counts as 5. Clamping to n above keeps
        // the copy inside the caller's buffer.
        if (got > r->size() / knownBlockSize) got = r->size() / knownBlockSize;
        r->read(out + u64(done) * knownBlockSize, got * knownBlockSize);
        done += got;
        // Stopping at the first short reply makes the result an unbroken run of blocks from lba.
        if (got < n) break;
    }
    return done;
}

u32 ChannelBlockDev::write(u64 lba, u32 count, const void* buffer) {
    if (!buffer || count == 0) return 0;
    const u8* in = static_cast<const u8*>(buffer);
    u32 chunk = chunkBlocks();
    u32 done = 0;
    std::vector<u8> request;
    while (chunk && done < count) {
        u32 n = count - done < chunk ? count - done : chunk;
        // Resized for each chunk because the last may be shorter and the message must carry
        // exactly its own data.
        request.resize(12 + size_t(n) * knownBlockSize);
        putLE64(request.data(), lba + done);
        putLE32(request.data() + 8, n);
        Mem::copy(in + u64(done) * knownBlockSize, request.data() + 12, n * knownBlockSize);
        Ref<InMsg> r = ask(BlockDevCommand::write, request.data(), u32(request.size()));
        // No reply counts as nothing written, though the service may have written some of the
        // chunk.
        u32 put = r ? (r->word() < n ? r->word() : n) : 0;
        done += put;
        if (put < n) break;
    }
    return done;
}

bool ChannelBlockDev::attachSharedBuffer(const Ref<PMem>& buffer) {
    // Attached locally whatever the service answers, because the fallback in sharedTransfer works
    // through this window.
    local.attach(buffer);
    remoteShared = false;
    if (!buffer) return true;
    // The service maps the buffer's whole block; offsets are counted from its start.
    u32 handle = buffer->handle();
    u8 b[4];
    putLE32(b, handle);
    Ref<InMsg> r = handle ? ask(BlockDevCommand::attachSharedBuffer, b, 4, buffer) : nullptr;
    // Offsets travel as 32 bits, so a buffer that ends beyond that range in its block uses the
    // message path.
    remoteShared = r && r->word() == 1 && buffer->baseOffset() + buffer->size() <= ALL_ONES32;
    return true;
}

u32 ChannelBlockDev::sharedTransfer(u32 command, u64 lba, u32 count, u32 byteOffset) {
    u8* window = local.window(count, knownBlockSize, byteOffset);
    if (!window || count == 0) return 0;
    if (!remoteShared) {
        // The service could not map the buffer: the data goes through messages.
        return command == BlockDevCommand::readShared ? read(lba, count, window) : write(lba, count, window);
    }
    u32 chunk = chunkBlocks();
    // With the buffer 4096 bytes into its block and a byteOffset of 512, the first request carries
    // 4608.
    u64 base = local.buffer()->baseOffset() + byteOffset;
    u32 done = 0;
    u8 head[16];
    while (chunk && done < count) {
        u32 n = count - done < chunk ? count - done : chunk;
        putLE64(head, lba + done);
        putLE32(head + 8, n);
        putLE32(head + 12, u32(base + u64(done) * knownBlockSize));
        Ref<InMsg> r = ask(command, head, 16);
        u32 got = r ? (r->word() < n ? r->word() : n) : 0;
        done += got;
        if (got < n) break;
    }
    return done;
}

u32 ChannelBlockDev::readShared(u64 lba, u32 count, u32 byteOffset) {
    return sharedTransfer(BlockDevCommand::readShared, lba, count, byteOffset);
}

u32 ChannelBlockDev::writeShared(u64 lba, u32 count, u32 byteOffset) {
    return sharedTransfer(BlockDevCommand::writeShared, lba, count, byteOffset);
}

Ref<String> ChannelBlockDev::text(u32 index) {
    if (!textsRead) {
        Ref<InMsg> r = ask(BlockDevCommand::deviceInfo);
        // A failure is not remembered, so the next call asks again; after one success the texts
        // are kept for good.
        if (!r || r->word() != 1) return nullptr;
        // Strings come in the order of the indexes that the accessors use, so this order must
        // match the service's.
        for (Ref<String>& t : texts) t = r->readString();
        textsRead = true;
    }
    return index < 8 ? texts[index] : nullptr;
}

u32 ChannelBlockDev::flagMask() { return askWord(BlockDevCommand::flagMask); }
u32 ChannelBlockDev::getFlags() { return askWord(BlockDevCommand::getFlags); }

u32 ChannelBlockDev::setFlags(u32 flags) {
    u8 b[4];
    putLE32(b, flags);
    Ref<InMsg> r = ask(BlockDevCommand::setFlags, b, 4);
    // The result is the service's flags word, which can differ from the value sent since only
    // masked bits change.
    return r ? r->word() : 0;
}

u32 ChannelBlockDev::maxTransfer() { return askWord(BlockDevCommand::maxTransfer); }
u32 ChannelBlockDev::mediumPresent() { return askWord(BlockDevCommand::mediumPresent); }
