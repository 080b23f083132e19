/*
 * Lets a relocation step report through the task's own toCopy and copied counters, so a getter
 * returns whatever the task holds at that moment.
 */
#include "TaskProgress.h"
#include "MultiLeanCopyTaskImpl.h"

namespace {
u32 low32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(v); }
}  // namespace

TaskProgress::TaskProgress(MultiLeanCopyTaskImpl* t) : task(t) {}
void TaskProgress::setTotal(u32 total) { task->toCopy = total; }
void TaskProgress::setDone(u32 done) { task->copied = done; }
u32 TaskProgress::getTotal() { return low32(task->toCopy.load()); }
u32 TaskProgress::getDone() { return low32(task->copied.load()); }
