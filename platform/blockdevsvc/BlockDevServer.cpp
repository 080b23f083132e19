/*
 * Serves block-device requests from a channel against a BlockMedium, which may be a device of this
 * process. The serve loop takes one request at a time, passes it to handle when the medium is
 * ready and then sends the reply; handle gives the four data commands to transfer. The flags word,
 * the attached shared buffer and the reply size hint carry over from one request to the next
 * without a lock, so requests to one server must not be handled in parallel.
 */
#include "BlockDevServer.h"
#include <vector>
#include "../system/Mem.h"

bool BlockMedium::geometry(u8* block) {
    // A cylinder is 16 heads of 63 sectors, 1008 blocks: 2097152 blocks give 2080 cylinders. The
    // count is capped because its field has 16 bits.
    u64 cylinders = deviceBlockCount() / 1008;
    u16 words[3][2] = {{1, u16(cylinders > 0xFFFF ? 0xFFFF : cylinders)}, {3, 16}, {6, 63}};
    // Each pair is a word index and its value, stored little-endian: word 3 goes to bytes 6 and 7.
    // Other bytes keep what the caller put there.
    for (auto& w : words) {
        block[2 * w[0]] = u8(w[1]);
        block[2 * w[0] + 1] = u8(w[1] >> 8);
    }
    return true;
}

u32 BlockMedium::initialFlags() { return BlockDevServer::INITIAL_FLAGS; }
u32 BlockMedium::flagMask() { return BlockDevServer::FLAG_MASK; }

namespace {

// A block device of this process as a medium: always ready, one logical
// block per device block, its own identify block and flags.
class DeviceMedium : public BlockMedium {
public:
    explicit DeviceMedium(const Ref<BlockDev>& d) : dev(d) {}
    bool ready() override { return true; }
    bool logicalBlockCount(u64* count) override {
        *count = dev->blockCount();
        return true;
    }
    u32 logicalBlockSize() override { return dev->blockSize(); }
    u32 deviceBlockSize() override { return dev->blockSize(); }
    u64 deviceBlockCount() override { return dev->blockCount(); }
    u32 scale() override { return 1; }
    bool hasGeometry() override { return true; }
    bool geometry(u8* block) override { return dev->read(BlockDev::IDENTIFY_LBA, 1, block) == 1; }
    bool beginTransfer(bool, u64, u64) override { return true; }
    bool transferPiece(bool write, u64 first, u32 blocks, u8* data) override {
        // A short count from the device fails the whole piece, so none of its blocks are reported
        // as moved.
        return (write ? dev->write(first, blocks, data) : dev->read(first, blocks, data)) == blocks;
    }
    void deviceInfo(Ref<String> texts[8]) override {
        Ref<String> t[8] = {dev->controller(), dev->channel(), dev->device(), dev->lun(),
                            dev->name(),       dev->serial(),  dev->vendor(), dev->firmware()};
        // A missing text gets a placeholder because the reply carries all eight by position.
        for (int i = 0; i < 8; ++i) texts[i] = t[i] ? t[i] : String::create("N/A");
    }
    u32 maxTransfer() override { return dev->maxTransfer(); }
    u32 mediumPresent() override { return dev->mediumPresent(); }
    u32 initialFlags() override { return dev->getFlags(); }
    u32 flagMask() override { return dev->flagMask(); }
    void flagsChanged(u32 flags) override { dev->setFlags(flags); }

private:
    Ref<BlockDev> dev;
};

struct AcceptAll : ConMan {
    bool connect(u32) override { return true; }
    void disconnect(u32) override {}
};

}  // namespace

Ref<BlockDevServer> BlockDevServer::create(const Ref<BlockMedium>& medium) {
    return medium ? Ref<BlockDevServer>(new BlockDevServer(medium)) : nullptr;
}

Ref<String> BlockDevServer::channelName(const Ref<String>& name) {
    return name && !name->isEmpty() ? name->toUpper() : nullptr;
}

Ref<BlockDevServer> BlockDevServer::create(const Ref<BlockDev>& device, const Ref<String>& name) {
    if (!device || device->blockSize() == 0) return nullptr;
    Ref<Chn> chn = Chn::create(makeRef<AcceptAll>(), channelName(name));
    if (!chn) return nullptr;
    Ref<BlockDevServer> s(new BlockDevServer(makeRef<DeviceMedium>(device)));
    s->channel = chn;
    // The worker holds the server only while it serves: closing ends it.
    BlockDevServer* self = s.get();
    // The raw pointer stays valid because the destructor joins this thread before the members go.
    // A counted reference here would keep the server alive while it serves, and the destructor
    // could not be what stops it.
    s->worker = Thd::create([self, chn] { self->serve(chn, nullptr); }, 16);
    return s->worker ? s : nullptr;
}

void BlockDevServer::close() {
    if (channel) channel->close();
}

BlockDevServer::~BlockDevServer() {
    // Closing comes first: it ends the serve loop, without which the join would wait for a worker
    // still taking requests.
    close();
    if (worker) worker->join();
}

void BlockDevServer::serve(const Ref<Chn>& channel, const std::function<bool()>& cancelled) {
    // An empty cancelled is allowed and means no cancelling. It is asked between requests, so a
    // transfer under way is completed first.
    while (channel && !(cancelled && cancelled())) {
        Ref<InMsg> request = channel->receive();
        if (!request) return;
        // The hint is the data size of the last plain read, since reads in a row tend to be of one
        // size.
        Ref<OutMsg> reply = OutMsg::create(replyHint);
        if (medium->ready()) {
            const std::vector<u8>& p = request->payload();
            handle(request->word(), p.data(), u32(p.size()), reply);
        }
        // The reply goes out even when the medium is not ready, so that the client need not wait
        // for its timeout.
        request->reply(reply);
    }
}

bool BlockDevServer::geometry(const Ref<OutMsg>& reply) {
    // Zeroed first, so that words the medium does not set go out as 0.
    u8 block[BlockDevCommand::geometryBytes] = {};
    if (!medium->geometry(block)) return false;
    reply->write(block, sizeof block);
    return true;
}

// Checks and clamps the request in device blocks, moves it piece by piece and returns the logical
// blocks moved. With a scale of 4, logical block 10 and count 3 become device block 40 and count
// 12.
u32 BlockDevServer::transfer(u32 command, const u8* payload, u32 size, const Ref<OutMsg>& reply) {
    bool write = command == BlockDevCommand::write || command == BlockDevCommand::writeShared;
    bool isShared = command == BlockDevCommand::readShared || command == BlockDevCommand::writeShared;
    // The head is 8 bytes of first block and 4 of count; shared requests add 4 of byte offset.
    u32 head = isShared ? 16 : 12;
    if (size < head) return 0;
    u64 first = getLE64(payload);
    u64 count = getLE32(payload + 8);
    u32 offset = isShared ? getLE32(payload + 12) : 0;
    // This must come before the range checks, which would turn the all-ones block away as past the
    // end. The count is ignored here.
    if (command == BlockDevCommand::read && first == BlockDevCommand::geometryBlock && medium->hasGeometry()) {
        return geometry(reply) ? 1 : 0;
    }
    u32 scale = medium->scale();
    u32 bs = medium->deviceBlockSize();
    if (scale == 0 || bs == 0 || count == 0) return 0;
    // Dividing the limit avoids a product that wraps round to a low block number.
    if (first > ALL_ONES64 / scale) return 0;  // beyond any medium
    first *= scale;
    count *= scale;
    u32 pieceLimit = BlockDevCommand::pieceBytes;
    if (isShared) {
        // The whole transfer must lie inside the attached buffer.
        if (!shared || u64(offset) + count * bs > shared->size()) return 0;
        if (shared->size() < pieceLimit) pieceLimit = u32(shared->size());
    } else if (write) {
        // Only the whole blocks that came with the request are written.
        u64 received = (size - head) / bs;
        if (count > received) count = received;
    } else if (count * bs > BlockDevCommand::maxPlainBytes) {
        // Rounded down to whole logical blocks: 512-byte blocks with a scale of 3 give 32768, then
        // 32766.
        count = BlockDevCommand::maxPlainBytes / bs / scale * scale;
    }
    u64 total = medium->deviceBlockCount();
    if (first >= total) return 0;
    // The check above keeps this subtraction from wrapping. With 1000 blocks in all, a request for
    // 20 at 990 becomes 10.
    if (count > total - first) count = total - first;
    u32 pieceBlocks = pieceLimit / bs;
    // A block larger than a piece gives 0 pieceBlocks, with which the loop would never advance.
    // beginTransfer is asked last, so it sees the final range and is not called for an empty one.
    if (pieceBlocks == 0 || count == 0 || !medium->beginTransfer(write, first, count)) return 0;
    // One staging piece serves the whole plain transfer; shared transfers work in the attached
    // memory itself.
    std::vector<u8> piece(isShared ? 0 : size_t(pieceBlocks) * bs);
    const u8* source = payload + head;
    u64 moved = 0;
    while (moved < count) {
        u32 n = u32(count - moved < pieceBlocks ? count - moved : pieceBlocks);
        u32 bytes = n * bs;
        u64 at = offset + moved * bs;
        u8* data = isShared ? shared->data() + at : piece.data();
        // The payload is const while transferPiece takes a writable pointer, hence the copy.
        if (write && !isShared) Mem::copy(source + moved * bs, data, bytes);
        bool ok = isShared && shared->physical()
                      ? medium->transferPieceAt(write, first + moved, n, data, u32(shared->physical() + at))
                      : medium->transferPiece(write, first + moved, n, data);
        // Pieces already moved still count: if the second piece of 300 blocks of 512 bytes fails,
        // 128 are reported.
        if (!ok) break;
        // Appended only after the piece succeeded, so the payload holds no data of a failed piece.
        if (!write && !isShared) reply->write(data, bytes);
        moved += n;
    }
    if (!write && !isShared) replyHint = u32(moved * bs);
    // A logical block moved in part is not counted: 7 device blocks at a scale of 4 give 1.
    return u32(moved / scale);
}

void BlockDevServer::handle(u32 command, const u8* payload, u32 size, const Ref<OutMsg>& reply) {
    switch (command) {
    case BlockDevCommand::blockCount: {
        u64 count = 0;
        if (!medium->logicalBlockCount(&count)) {
            reply->setWord(0);
            return;
        }
        u8 b[8];
        putLE64(b, count);
        reply->write(b, 8);
        reply->setWord(1);
        return;
    }
    case BlockDevCommand::blockSize: reply->setWord(medium->logicalBlockSize()); return;
    case BlockDevCommand::read:
    case BlockDevCommand::write:
    case BlockDevCommand::readShared:
    case BlockDevCommand::writeShared: reply->setWord(transfer(command, payload, size, reply)); return;
    case BlockDevCommand::deviceInfo: {
        Ref<String> texts[8];
        medium->deviceInfo(texts);
        for (const Ref<String>& t : texts) reply->write(t);
        reply->setWord(1);
        return;
    }
    case BlockDevCommand::attachSharedBuffer:
        // The old buffer is dropped before the new one is opened, so after a failed or too short
        // request shared transfers move nothing.
        shared = nullptr;
        if (size >= 4) shared = PMem::open(getLE32(payload));
        reply->setWord(shared ? 1 : 0);
        return;
    case BlockDevCommand::getFlags: reply->setWord(flagWord); return;
    case BlockDevCommand::setFlags:
        if (size >= 4) {
            u32 mask = medium->flagMask();
            // Bits outside the mask keep their value: flags 3, mask 0x1000000 and a request of
            // 0x1000004 give 0x1000003.
            flagWord = (flagWord & ~mask) | (getLE32(payload) & mask);
            medium->flagsChanged(flagWord);
        }
        reply->setWord(flagWord);
        return;
    case BlockDevCommand::flagMask: reply->setWord(medium->flagMask()); return;
    case BlockDevCommand::maxTransfer: reply->setWord(medium->maxTransfer()); return;
    case BlockDevCommand::mediumPresent: reply->setWord(medium->mediumPresent()); return;
    default: return;  // unknown: no payload, the word left as it was
    }
}
