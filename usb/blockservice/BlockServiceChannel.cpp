/*
 * Shares one channel reference between the serving thread and the one that closes it. The lock
 * guards just the reference; closing and serving run outside it, so a long serve() cannot block
 * close().
 */
#include "BlockServiceChannel.h"
#include "platform/system/Thd.h"

void BlockServiceChannel::open(const Ref<ConMan>& service, const Ref<String>& name) {
    Ref<Chn> c = Chn::create(service, BlockDevServer::channelName(name));
    std::lock_guard<std::mutex> g(lock);
    channel = c;
}

bool BlockServiceChannel::isOpen() {
    std::lock_guard<std::mutex> g(lock);
    return bool(channel);
}

// Leaves the reference in place, so isOpen() stays true until release().
void BlockServiceChannel::close() {
    Ref<Chn> c;
    {
        std::lock_guard<std::mutex> g(lock);
        c = channel;
    }
    if (c) c->close();
}

// Moving the reference out makes a second call do nothing.
void BlockServiceChannel::release() {
    Ref<Chn> c;
    {
        std::lock_guard<std::mutex> g(lock);
        c = std::move(channel);
    }
    if (c) c->close();
}

void BlockServiceChannel::serve(const Ref<BlockMedium>& medium, const std::function<void()>& ready) {
    Ref<Chn> served;
    {
        std::lock_guard<std::mutex> g(lock);
        served = channel;
    }
    // The server holds the medium only while it serves.
    Ref<BlockDevServer> server = BlockDevServer::create(medium);
    if (ready) ready();
    if (served && server) server->serve(served, [] { return Thd::currentCancelled(); });
    release();
}
