#pragma once
#include "BlockDev.h"
#include "platform/system/Chn.h"
#include "platform/system/Thd.h"

// Publishes a block device under a name and answers the block-device protocol
// on it, one request at a time, on a worker thread of its own. Requests are
// untrusted: counts are clamped to the medium, payloads to what they carry,
// shared transfers to the attached buffer.
class BlockDevServer : public virtual Object {
public:
    // Null when the name is taken or cannot be published.
    static Ref<BlockDevServer> create(const Ref<BlockDev>& device, const Ref<String>& name);
    void close();
    ~BlockDevServer() override;

private:
    BlockDevServer() = default;
    Ref<Chn> channel;
    Ref<Thd> worker;
};
