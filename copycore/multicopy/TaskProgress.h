#pragma once
#include "copycore/tags/TaggedOperation.h"

class MultiLeanCopyTaskImpl;

// Shows a running relocation step's progress through the task's counters.
class TaskProgress : public ProgressCounter {
public:
    static Ref<TaskProgress> create(MultiLeanCopyTaskImpl* task) { return Ref<TaskProgress>(new TaskProgress(task)); }
    void setTotal(u32 total) override;
    void setDone(u32 done) override;
    // The low 32 bits, or all ones when the value does not fit.
    u32 getTotal() override;
    u32 getDone() override;

private:
    explicit TaskProgress(MultiLeanCopyTaskImpl* task);
    Ref<MultiLeanCopyTaskImpl> task;
};
