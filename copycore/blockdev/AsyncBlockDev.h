#pragma once
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/system/Thd.h"

// One worker thread per device: a caller starts one shared-buffer transfer,
// goes on with other work and collects the result later. One caller thread
// drives it; the two semaphores order every access to the request fields.
// The worker holds the object until stop, so every owner calls stop.
class AsyncBlockDev : public virtual Object {
public:
    // Null when the worker thread cannot be started.
    static Ref<AsyncBlockDev> create(const Ref<BlockDev>& device, bool flag);

    // False while a request is pending (or after stop); nothing changes then.
    bool startRead(u64 lba, u32 count, u32 offset);
    bool startWrite(u64 lba, u32 count, u32 offset);
    // The blocks done by the pending read (write); 0 when none of that kind is
    // pending, and the request then stays pending.
    u32 waitRead();
    u32 waitWrite();
    // Returns once the pending request has finished; it can still be collected.
    void waitDone();
    // Lets a pending transfer finish, then ends the worker.
    void stop();

    Ref<BlockDev> blockDevice() const { return device; }
    bool isBusy() const { return busy != 0; }
    // The second argument of create, kept for the owner.
    bool getFlag() const { return flag != 0; }

private:
    enum : u32 { IDLE = 0, READ = 1, WRITE = 2, STOP = 5 };
    AsyncBlockDev(const Ref<BlockDev>& device, bool flag);
    bool start(u32 kind, u64 lba, u32 count, u32 offset);
    u32 collect(u32 kind);
    void runWorker();

    Ref<BlockDev> device;
    u8 flag;
    u64 lba = 0;
    u32 count = 0;
    u32 offset = 0;
    u32 result = 0;
    Ref<Sem> requestSem;
    Ref<Sem> doneSem;
    u8 busy = 0;
    u32 state = IDLE;
    u8 stopped = 0;
    Ref<Thd> thread;
};
