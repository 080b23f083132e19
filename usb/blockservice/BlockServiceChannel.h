#pragma once
#include <mutex>
#include "platform/blockdevsvc/BlockDevServer.h"
#include "platform/system/Chn.h"

// The named channel of a USB block service (mass storage or floppy), shared
// between the service's worker, which serves it, and the thread that unplugs
// the device, which closes it. Compiled into both services.
class BlockServiceChannel {
public:
    // Publishes the service's name with it as the connection manager.
    void open(const Ref<ConMan>& service, const Ref<String>& name);
    bool isOpen();
    // Closes it: clients get no further replies and the serving ends.
    void close();
    // Closes it and lets it go: the channel holds the service as its manager.
    void release();
    // Answers the block-device requests over medium until the channel closes
    // or the worker is cancelled, then lets it go. ready runs once the
    // server is set up, before the first request.
    void serve(const Ref<BlockMedium>& medium, const std::function<void()>& ready);

private:
    std::mutex lock;
    Ref<Chn> channel;
};
