#pragma once
#include "BlockDev.h"
#include "BlockDevProtocol.h"
#include "platform/system/Chn.h"

// The block-device client over a device's named channel: block-device
// operations as requests of the block-device protocol. The service is
// untrusted: sizes, counts and payloads are checked before use.
class ChannelBlockDev : public BlockDev {
public:
    // Null at once when nobody serves the name, or its block size is unusable.
    static Ref<ChannelBlockDev> open(const Ref<String>& name);

    u32 blockSize() override { return bsize; }
    u64 blockCount() override { return count; }
    u32 read(u64 lba, u32 n, void* buffer) override;
    u32 write(u64 lba, u32 n, const void* buffer) override;
    // Shared transfers go through this side's buffer and plain requests.
    u32 readShared(u64 lba, u32 n, u32 byteOffset) override;
    u32 writeShared(u64 lba, u32 n, u32 byteOffset) override;
    bool attachSharedBuffer(const Ref<PMem>& buffer) override { return shared.attach(buffer); }
    Ref<String> controller() override { return text(0); }
    Ref<String> channel() override { return text(1); }
    Ref<String> device() override { return text(2); }
    Ref<String> lun() override { return text(3); }
    Ref<String> name() override { return text(4); }
    Ref<String> serial() override { return text(5); }
    Ref<String> vendor() override { return text(6); }
    Ref<String> firmware() override { return text(7); }
    u32 flagMask() override { return word(BLOCKDEV_FLAG_MASK); }
    u32 getFlags() override { return word(BLOCKDEV_GET_FLAGS); }
    u32 setFlags(u32 flags) override;
    u32 maxTransfer() override { return word(BLOCKDEV_MAX_TRANSFER); }
    u32 mediumPresent() override { return word(BLOCKDEV_MEDIUM_PRESENT); }

private:
    ChannelBlockDev() = default;
    Ref<InMsg> ask(const Ref<OutMsg>& m);
    u32 word(u32 code);
    Ref<String> text(u32 index);
    u32 piece() const;

    Ref<Con> con;
    u32 bsize = 0;
    u64 count = 0;
    Ref<String> texts[8];
    bool haveTexts = false;
    SharedBufferHelper shared;
};
