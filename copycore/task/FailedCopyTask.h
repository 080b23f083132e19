#pragma once
#include "ImageCopyTaskBase.h"

// The task the engine's entry points return when a job cannot be set up: it
// carries the error code, stays initialising and never finishes.
class FailedCopyTask : public ImageCopyTaskBase {
public:
    static Ref<CopyTask> create(u32 errorCode);
    u32 errorCode() override { return code; }

protected:
    void run() override {}

private:
    explicit FailedCopyTask(u32 errorCode) : ImageCopyTaskBase(1, 0), code(errorCode) {}
    u32 code;
};
