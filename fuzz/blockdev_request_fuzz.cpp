// Requests that clients send a block service: any command and payload must be
// answered within the medium and the attached buffer, never read past the
// request or write past the buffer.
#include <cstring>
#include <vector>
#include "platform/blockdevsvc/BlockDevServer.h"
#include "platform/system/Mem.h"

namespace {
// Sends a BlockDevServer one request per input, over a medium of 64 device blocks in memory, and
// traps when a transfer leaves those blocks or a reply claims too much. The first byte shapes the
// medium and may attach a shared buffer, the second picks the command and the rest is the payload.
// FuzzMedium checks the ranges that reach it, the entry point checks the reply.
class FuzzMedium : public BlockMedium {
public:
    FuzzMedium(u32 blockSize, u32 scale, bool geometry)
        : bs(blockSize), n(scale), geo(geometry), disk(64 * blockSize) {}
    bool ready() override { return true; }
    bool logicalBlockCount(u64* count) override {
        *count = 64 / n;
        return true;
    }
    u32 logicalBlockSize() override { return bs * n; }
    u32 deviceBlockSize() override { return bs; }
    u64 deviceBlockCount() override { return 64; }
    u32 scale() override { return n; }
    bool hasGeometry() override { return geo; }
    bool beginTransfer(bool, u64, u64) override { return true; }
    bool transferPiece(bool write, u64 first, u32 count, u8* data) override {
        // The server has to refuse a bad range before it gets here; first and count are device
        // blocks, and an empty piece is an error too.
        if (first + count > 64 || count == 0) __builtin_trap();
        if (write) memcpy(&disk[first * bs], data, size_t(count) * bs);
        else memcpy(data, &disk[first * bs], size_t(count) * bs);
        return true;
    }
    void deviceInfo(Ref<String> texts[8]) override {
        for (int i = 0; i < 8; ++i) texts[i] = String::create("N/A");
    }
    u32 maxTransfer() override { return 0x10000; }
    u32 mediumPresent() override { return 1; }

    u32 bs, n;
    bool geo;
    std::vector<u8> disk;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    u8 shape = data[0];
    u32 bs = shape & 1 ? 4096 : 512;
    // Makes the logical block 4096 bytes: the scale is 8 over 512-byte blocks and 1 over 4096.
    u32 scale = shape & 2 ? 4096 / bs : 1;
    Ref<FuzzMedium> medium = makeRef<FuzzMedium>(bs, scale, (shape & 4) != 0);
    Ref<BlockDevServer> server = BlockDevServer::create(medium);
    // Created once and kept, so its contents carry over from one input to the next.
    static Ref<PMem> shared = PMem::create(0x10000);
    if (shape & 8) {
        u8 h[4];
        putLE32(h, shared->handle());
        server->handle(BlockDevCommand::attachSharedBuffer, h, 4, OutMsg::create(0));
    }
    u32 command = data[1] & 15;
    // The payload is a copy of its own, so that reading past it is seen.
    std::vector<u8> payload(data + 2, data + size);
    Ref<OutMsg> reply = OutMsg::create(0);
    server->handle(command, payload.data(), u32(payload.size()), reply);
    bool transfer = command == BlockDevCommand::read || command == BlockDevCommand::write ||
                    command == BlockDevCommand::readShared || command == BlockDevCommand::writeShared;
    // A transfer request starts with a 64-bit position and a 32-bit count, so with fewer than 12
    // bytes there is no count to compare with.
    if (transfer && payload.size() >= 12) {
        u32 count = getLE32(payload.data() + 8);
        // A read at the all-ones position on a medium with geometry is left out, as count does not
        // bound its reply.
        bool geometry = command == BlockDevCommand::read && getLE64(payload.data()) == ALL_ONES64 && (shape & 4);
        if (!geometry && reply->word() > count) __builtin_trap();
        // Allows one logical block beyond the data: a reply word of 2 with 4096-byte logical
        // blocks permits 12,288 bytes.
        if (!geometry && reply->payload().size() > u64(reply->word()) * bs * scale + u64(bs) * scale) __builtin_trap();
    }
    return 0;
}
