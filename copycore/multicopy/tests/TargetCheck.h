#pragma once
// Shared by the copy tests that re-create the fixture disk's partitions on
// targets of other sizes: running a copy and checking a target with the
// real tools.
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include "copycore/multicopy/MultiLeanCopyTask.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/system/Thd.h"
#include "tests/support/SfdiskTable.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreeFsDisk.h"

namespace targetcheck {

using namespace testsupport;

inline Ref<Medium> medium(const std::string& path, bool writable) {
    Ref<FileBlockDev> d = FileBlockDev::create(path, writable);
    return d ? Ref<Medium>(new Medium(d, ALL_ONES64, String::create(path))) : nullptr;
}

// A used-areas copy with verify onto whole-device targets, aligned to 1 MiB;
// waits for the task to finish.
inline Ref<CopyTask> copy(const std::string& source, const Ref<TList<Ref<Medium>>>& targets,
                          const Ref<TList<AreaInfo>>& areas) {
    Ref<CopyTask> task = MultiLeanCopyTask::create(medium(source, false), targets, 0x80000, false, true, true, areas,
                                                   true, false, 0, 0x100000, false);
    task->start();
    testsupport::waitUntil([&] { return task->isFinished(); }, testsupport::TASK_HANG_MS);
    return task;
}

// The tools that make and check the fixture's targets.
inline void requireCheckTools() {
    for (const char* tool : {"sfdisk", "fsck.fat", "mcopy", "minfo", "e2fsck", "dumpe2fs", "debugfs", "resize2fs",
                             "ntfsresize", "ntfsfix", "ntfsinfo", "ntfscat"})
        REQUIRE_TOOL(tool);
}

inline u64 numberAfter(const std::string& text, const std::string& key) {
    size_t k = text.find(key);
    if (k == std::string::npos) return 0;
    return std::strtoull(text.c_str() + k + key.size(), nullptr, 10);
}

// Checks one target made from the fixture disk: the table with its five
// entries and sizes[] for the four volumes, every file system clean and
// filling its partition, every file equal to the fixture's.
inline void checkTarget(TempDir* dir, const std::string& img, const std::string& tag, const std::vector<u64>& sizes) {
    auto file = [&](const std::string& name) { return readFile(dir->file("files/" + name)); };
    std::vector<SfdiskPartition> parts;
    std::string raw;
    ASSERT_TRUE(readSfdiskTable(img, &parts, &raw)) << raw;
    std::map<u32, SfdiskPartition> byNumber;
    for (const SfdiskPartition& p : parts) byNumber[p.number] = p;
    ASSERT_EQ(parts.size(), 5u) << raw;
    const char* types[] = {"c", "83", "7", "5", "6"};
    const u32 numbers[] = {1, 2, 3, 4, 5};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(byNumber[numbers[i]].type, types[i]) << raw;
    const u32 data[] = {1, 2, 3, 5};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(byNumber[data[i]].size, sizes[i]) << "partition " << data[i] << "\n" << raw;
        EXPECT_EQ(byNumber[data[i]].start % 2048, 0u) << raw;
    }

    std::string fat = extractSectors(*dir, img, byNumber[1].start, byNumber[1].size, tag + "-fat.img");
    ToolResult r = runTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(r.status, 0) << r.output;
    r = runTool({"minfo", "-i", fat, "::"});
    EXPECT_NE(r.output.find("big size: " + std::to_string(byNumber[1].size) + " sectors"), std::string::npos)
        << r.output;
    for (const char* name : {"big.bin", "hello.txt", "sub/mid.bin"}) {
        r = runTool({"mtype", "-i", fat, std::string("::/") + name});
        EXPECT_TRUE(r.output == file(name)) << name;
    }

    std::string ext = extractSectors(*dir, img, byNumber[2].start, byNumber[2].size, tag + "-ext.img");
    r = runTool({"e2fsck", "-fn", ext});
    EXPECT_EQ(r.status, 0) << r.output;
    r = runTool({"dumpe2fs", "-h", ext});
    u64 blocks = numberAfter(r.output, "Block count:"), blockSize = numberAfter(r.output, "Block size:");
    EXPECT_EQ(blocks * blockSize / 512, byNumber[2].size / (blockSize / 512) * (blockSize / 512)) << r.output;
    for (const char* name : {"big.bin", "hello.txt", "sub/mid.bin"}) {
        r = runTool({"debugfs", "-R", std::string("cat /") + name, ext});
        EXPECT_NE(r.output.find(file(name)), std::string::npos) << name;
    }

    // The NTFS volume as the tools see it: its total sectors and the backup
    // boot sector behind them, nothing of the partition beyond.
    u8 boot[512] = {};
    ASSERT_TRUE(readAt(img, byNumber[3].start * 512, boot, sizeof boot));
    u64 total = 0;
    for (u32 i = 0; i < 8; ++i) total |= u64(boot[0x28 + i]) << (8 * i);
    ASSERT_LT(total, byNumber[3].size);
    std::string ntfs = extractSectors(*dir, img, byNumber[3].start, total + 1, tag + "-ntfs.img");
    r = runTool({"ntfsresize", "--info", "--force", "--no-progress-bar", ntfs});
    EXPECT_EQ(r.status, 0) << r.output;
    r = runTool({"ntfsfix", "-n", ntfs});
    EXPECT_EQ(r.status, 0) << r.output;
    r = runTool({"ntfsinfo", "-m", "-f", ntfs});
    u64 volumeSize = numberAfter(r.output, "Volume Size in Clusters:"),
        cluster = numberAfter(r.output, "Cluster Size:");
    EXPECT_EQ(volumeSize * cluster / 512, (byNumber[3].size - 1) / (cluster / 512) * (cluster / 512)) << r.output;
    for (const char* name : {"big.bin", "hello.txt"}) {
        r = runTool({"ntfscat", "-f", ntfs, name});
        EXPECT_TRUE(r.output == file(name)) << name;
    }

    std::string logical = extractSectors(*dir, img, byNumber[5].start, byNumber[5].size, tag + "-log.img");
    r = runTool({"fsck.fat", "-n", logical});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* name : {"hello.txt", "mid.bin"}) {
        r = runTool({"mtype", "-i", logical, std::string("::/") + name});
        EXPECT_TRUE(r.output == file(std::string(name) == "mid.bin" ? "sub/mid.bin" : name)) << name;
    }
}

}  // namespace targetcheck
