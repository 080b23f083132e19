/*
 * Hands out the failed task as a plain CopyTask, since its constructor is private.
 */
#include "FailedCopyTask.h"

Ref<CopyTask> FailedCopyTask::create(u32 errorCode) { return Ref<CopyTask>(new FailedCopyTask(errorCode)); }
