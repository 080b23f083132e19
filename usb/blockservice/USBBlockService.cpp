/*
 * Runs a block service on its own worker thread, with the channel opened before the worker starts.
 */
#include "USBBlockService.h"

USBBlockService::USBBlockService(const Ref<USBDeviceInt>& device, const Ref<Sem>& setUp, const Ref<String>& name,
                                 u32 blockSize)
    : device(device), setUp(setUp), name(name), blockSize(blockSize) {}

void USBBlockService::start() {
    channel.open(Ref<ConMan>(this), name);
    Ref<USBBlockService> self(this);
    // The captured reference keeps the service alive while run() executes.
    worker = Thd::create([self] { self->run(); }, 16);
    if (!worker) endSetUp();
}

Ref<USBMemInt> USBBlockService::memory(u32 size) {
    Ref<USBHubInt> hub = device ? device->getHub() : nullptr;
    return hub ? hub->allocMemory(size) : nullptr;
}

// Releasing the channel also drops its reference back to this service.
void USBBlockService::endSetUp(bool signal) {
    channel.release();
    if (signal && setUp) setUp->post();
}
