#pragma once
#include "copycore/tags/TaggedOperation.h"
#include "copycore/task/ImageCopyTaskBase.h"

// Shows the progress of a volume step through an imaging task's sector counters.
class ImageTaskProgress : public ProgressCounter {
public:
    static Ref<ImageTaskProgress> create(const Ref<ImageCopyTaskBase>& task) {
        return task ? Ref<ImageTaskProgress>(new ImageTaskProgress(task)) : nullptr;
    }
    void setTotal(u32 v) override { task->toCopy.store(v); }
    void setDone(u32 v) override { task->copied.store(v); }
    // What does not fit in 32 bits reads as all ones.
    u32 getTotal() override { return low32(task->toCopy.load()); }
    u32 getDone() override { return low32(task->copied.load()); }

private:
    explicit ImageTaskProgress(const Ref<ImageCopyTaskBase>& task) : task(task) {}
    static u32 low32(u64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(v); }
    Ref<ImageCopyTaskBase> task;
};
