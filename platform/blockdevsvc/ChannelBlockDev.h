#pragma once
#include "BlockDev.h"
#include "../system/Chn.h"

// The block-device client of a device served on a named channel: every
// operation is a request to the service. Transfers are split below the
// service's cap on one plain transfer, so that a large read never comes back
// short while the device works.
class ChannelBlockDev : public BlockDev {
public:
    // Each reply may take this long: a transfer that meets a failing device
    // waits out its recovery.
    static constexpr u32 REPLY_TIMEOUT_MS = 60000;

    // Null when nobody serves the name.
    static Ref<BlockDev> open(const Ref<String>& name);

    u32 blockSize() override;
    u64 blockCount() override;
    u32 readShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 read(u64 lba, u32 count, void* buffer) override;
    u32 writeShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 write(u64 lba, u32 count, const void* buffer) override;
    bool attachSharedBuffer(const Ref<PMem>& buffer) override;
    Ref<String> controller() override { return text(0); }
    Ref<String> channel() override { return text(1); }
    Ref<String> device() override { return text(2); }
    Ref<String> lun() override { return text(3); }
    Ref<String> name() override { return text(4); }
    Ref<String> serial() override { return text(5); }
    Ref<String> vendor() override { return text(6); }
    Ref<String> firmware() override { return text(7); }
    u32 flagMask() override;
    u32 getFlags() override;
    u32 setFlags(u32 flags) override;
    u32 maxTransfer() override;
    u32 mediumPresent() override;

private:
    explicit ChannelBlockDev(const Ref<Con>& con) : con(con) {}
    // The reply, null when the service did not answer.
    Ref<InMsg> ask(u32 command, const void* payload = nullptr, u32 size = 0, const Ref<PMem>& memory = nullptr);
    u32 askWord(u32 command);
    // Blocks per request that stay below the cap.
    u32 chunkBlocks();
    u32 sharedTransfer(u32 command, u64 lba, u32 count, u32 byteOffset);
    Ref<String> text(u32 index);

    Ref<Con> con;
    u32 knownBlockSize = 0;
    SharedBufferHelper local;
    bool remoteShared = false;
    bool textsRead = false;
    Ref<String> texts[8];
};
