#pragma once
#include <atomic>
#include <vector>
#include "platform/system/Exec.h"
#include "platform/system/Thd.h"

// Formats the chosen drives and partitions with FAT32, one after the other,
// on a thread of its own. Entries: drive-list indexes and partition numbers
// (NO_PARTITION: the whole drive). Hosted, only Windows volumes are
// formatted, and only while this task holds their lock: a volume in use
// fails without a write.
class FormatTask : public Exec {
public:
    static constexpr u32 NO_PARTITION = 0xFFFFFFFF;
    FormatTask(const std::vector<u32>& drives, const std::vector<u32>& partitions);
    bool run() override;

    // True once every entry was tried; the results are final then.
    bool isDone() const { return done.load(std::memory_order_acquire); }
    // False past the end.
    bool succeeded(u32 index) const { return index < ok.size() && ok[index] != 0; }
    u32 count() const { return u32(driveList.size()); }
    std::vector<u32> drives() const { return driveList; }
    std::vector<u32> partitions() const { return partitionList; }

private:
    bool formatEntry(u32 index);
    std::atomic<bool> done{false};
    std::vector<u8> ok;
    std::vector<u32> driveList, partitionList;
};

// Creates the task and starts it on a new thread.
Ref<FormatTask> startFormatTask(const std::vector<u32>& drives, const std::vector<u32>& partitions);
