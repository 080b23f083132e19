/*
 * Runs one transfer at a time on a worker thread. start fills in the request and posts requestSem;
 * the worker does the transfer, stores the result and posts doneSem; collect waits for that post
 * before it reads the result. busy changes on the caller's side only, so a finished request still
 * counts as pending until it is collected.
 */
#include "AsyncBlockDev.h"

AsyncBlockDev::AsyncBlockDev(const Ref<BlockDev>& device, bool flag)
    : device(device), flag(flag ? 1 : 0), requestSem(Sem::create(0)), doneSem(Sem::create(0)) {}

Ref<AsyncBlockDev> AsyncBlockDev::create(const Ref<BlockDev>& device, bool flag) {
    if (!device) return nullptr;
    Ref<AsyncBlockDev> a(new AsyncBlockDev(device, flag));
    a->thread = Thd::create([a] { a->runWorker(); }, 8, 0x10000);
    if (!a->thread) return nullptr;
    return a;
}

void AsyncBlockDev::runWorker() {
    for (;;) {
        requestSem->wait();
        switch (state) {
        case READ: result = device->readShared(lba, count, offset); break;
        case WRITE: result = device->writeShared(lba, count, offset); break;
        case STOP: return;
        default: continue;
        }
        doneSem->post();
    }
}

bool AsyncBlockDev::start(u32 kind, u64 atLba, u32 n, u32 byteOffset) {
    if (busy || stopped) return false;
    // Filled in before the post, since the worker reads these fields as soon as requestSem
    // releases it.
    lba = atLba;
    count = n;
    offset = byteOffset;
    state = kind;
    busy = 1;
    requestSem->post();
    return true;
}

bool AsyncBlockDev::startRead(u64 atLba, u32 n, u32 byteOffset) { return start(READ, atLba, n, byteOffset); }
bool AsyncBlockDev::startWrite(u64 atLba, u32 n, u32 byteOffset) { return start(WRITE, atLba, n, byteOffset); }

u32 AsyncBlockDev::collect(u32 kind) {
    if (!busy || state != kind) return 0;
    doneSem->wait();
    state = IDLE;
    busy = 0;
    return result;
}

u32 AsyncBlockDev::waitRead() { return collect(READ); }
u32 AsyncBlockDev::waitWrite() { return collect(WRITE); }

void AsyncBlockDev::waitDone() {
    if (!busy) return;
    // Takes the post and puts it back, so that a later collect or stop does not block.
    doneSem->wait();
    doneSem->post();
}

void AsyncBlockDev::stop() {
    if (stopped) return;
    if (busy) {
        // The result of this transfer is dropped; collect returns 0 from here on.
        doneSem->wait();
        busy = 0;
    }
    stopped = 1;
    state = STOP;
    requestSem->post();
}
