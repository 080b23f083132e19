#pragma once
#include <functional>
#include "../system/Chn.h"
#include "../system/Thd.h"
#include "BlockDev.h"
#include "BlockDevCommand.h"

// What a block service knows of its medium. Device blocks are the medium's
// own; a logical block is scale() device blocks.
class BlockMedium : public virtual Object {
public:
    // Checked before every request; false answers it with 0 and no payload.
    virtual bool ready() = 0;
    // BlockDevCommand::blockCount; false answers 0 without payload.
    virtual bool logicalBlockCount(u64* count) = 0;
    virtual u32 logicalBlockSize() = 0;
    virtual u32 deviceBlockSize() = 0;
    virtual u64 deviceBlockCount() = 0;
    virtual u32 scale() = 0;
    // Whether a read at the all-ones block answers the geometry block.
    virtual bool hasGeometry() = 0;
    // The geometry block's 512 bytes; by default cylinders of 16 heads and 63
    // sectors worked out from the device block count. False answers nothing.
    virtual bool geometry(u8* block);
    // Before the pieces of one transfer; false moves nothing.
    virtual bool beginTransfer(bool write, u64 firstDeviceBlock, u64 deviceBlocks) = 0;
    // One piece through data: false ends the transfer.
    virtual bool transferPiece(bool write, u64 firstDeviceBlock, u32 blocks, u8* data) = 0;
    // One piece of a shared transfer whose memory also has a bus address
    // (the client's physical memory): a medium that drives hardware moves it
    // there directly; by default it goes through data like any other.
    virtual bool transferPieceAt(bool write, u64 firstDeviceBlock, u32 blocks, u8* data, u32 /*busAddress*/) {
        return transferPiece(write, firstDeviceBlock, blocks, data);
    }
    // The eight texts: bus, channel, device, unit, name, serial, vendor, firmware.
    virtual void deviceInfo(Ref<String> texts[8]) = 0;
    virtual u32 maxTransfer() = 0;
    virtual u32 mediumPresent() = 0;
    // The flags word a service starts with and the bits a client may change.
    virtual u32 initialFlags();
    virtual u32 flagMask();
    virtual void flagsChanged(u32 /*flags*/) {}
};

// The server side of the block-device requests over one medium: it parses
// each request, clamps transfers at the end of the medium, moves data in
// pieces and keeps the flags word and the attached shared buffer. Requests
// are untrusted: counts are clamped to the medium, payloads to what they
// carry, shared transfers to the attached buffer.
class BlockDevServer : public virtual Object {
public:
    static constexpr u32 INITIAL_FLAGS = 3;
    static constexpr u32 FLAG_MASK = 0x1000000;

    static Ref<BlockDevServer> create(const Ref<BlockMedium>& medium);
    // Publishes a block device under a name and answers its requests on a
    // worker thread of its own until closed. Null when the device has no
    // block size or the name is taken or cannot be published.
    static Ref<BlockDevServer> create(const Ref<BlockDev>& device, const Ref<String>& name);
    // The channel a block device's name is served on. Block-device names
    // compare without regard to case, as device names do; null for no name.
    static Ref<String> channelName(const Ref<String>& name);
    // Withdraws the name of a server that create(device, name) made.
    void close();
    ~BlockDevServer() override;

    // Answers the channel's requests one at a time until it closes or
    // cancelled() says so.
    void serve(const Ref<Chn>& channel, const std::function<bool()>& cancelled);
    // One request, after the readiness gate: fills the reply's payload and word.
    void handle(u32 command, const u8* payload, u32 size, const Ref<OutMsg>& reply);
    u32 flags() const { return flagWord; }

private:
    explicit BlockDevServer(const Ref<BlockMedium>& m) : medium(m), flagWord(m->initialFlags()) {}
    u32 transfer(u32 command, const u8* payload, u32 size, const Ref<OutMsg>& reply);
    bool geometry(const Ref<OutMsg>& reply);

    Ref<BlockMedium> medium;
    u32 flagWord = INITIAL_FLAGS;
    Ref<PMem> shared;
    u32 replyHint = 0;
    Ref<Chn> channel;
    Ref<Thd> worker;
};
