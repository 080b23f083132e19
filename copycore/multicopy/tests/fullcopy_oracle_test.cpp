// Volumes whose own record of used blocks cannot be trusted (an ext journal
// that needs recovery, a dirty or hibernated NTFS volume) are copied every
// sector and offered for no resize; the same volumes clean are lean-copied.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "copycore/log/tests/LogCapture.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/log/Logger.h"
#include "copycore/multicopy/MultiLeanCopyTask.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/system/Mem.h"
#include "platform/system/Thd.h"
#include "platform/textio/StdIO.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

constexpr u64 VOLUME_BYTES = 16ull << 20;
// Bytes written into blocks the file system does not use: a lean copy leaves
// them out, a copy of every sector keeps them.
constexpr u64 STRAY_AT = 12ull << 20;
// Not zero, so that it cannot be mistaken for the untouched part of a sparse target. The 64 KiB
// from 12 MiB on end well inside the 16 MiB volume.
const std::string STRAY(64 * 1024, '\xA5');

// The extra options go before the image path, the order in which mke2fs takes its arguments. A
// failed step is recorded by EXPECT and the path is returned regardless.
std::string makeExt4(const TempDir& dir, const std::string& name, const std::vector<std::string>& options = {}) {
    std::string img = dir.file(name);
    EXPECT_TRUE(makeSparseFile(img, VOLUME_BYTES));
    std::vector<std::string> argv = {"mke2fs", "-q", "-F", "-t", "ext4"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(img);
    EXPECT_EQ(runTool(argv).status, 0);
    return img;
}

std::string makeNtfs(const TempDir& dir, const std::string& name) {
    std::string img = dir.file(name);
    EXPECT_TRUE(makeSparseFile(img, VOLUME_BYTES));
    EXPECT_EQ(runTool({"mkntfs", "-q", "-F", "-Q", img}).status, 0);
    return img;
}

// Sets bit 0 (dirty) of the volume-information flags in record 3 of $MFT.
bool markNtfsDirty(const std::string& img) {
    u8 boot[512];
    if (!readAt(img, 0, boot, sizeof boot)) return false;
    u64 bps = getLE16(boot + 11), spc = boot[13];
    u64 mft = getLE64(boot + 0x30) * bps * spc;
    // A negative value is a power of two in bytes, a positive one a count of clusters: 0xF6 is
    // -10, so a record takes 1 << 10 = 1024 bytes.
    s8 rs = s8(boot[0x40]);
    u64 recordBytes = rs < 0 ? 1ull << -rs : u64(rs) * bps * spc;
    std::vector<u8> rec(recordBytes);
    // Record 3 is found by plain arithmetic, which holds as long as the first records of the table
    // lie together on disk.
    u64 at = mft + 3 * recordBytes;
    if (!readAt(img, at, rec.data(), rec.size()) || std::string(rec.begin(), rec.begin() + 4) != "FILE") return false;
    for (u32 off = getLE16(&rec[0x14]); off + 16 <= rec.size();) {
        u32 type = getLE32(&rec[off]), len = getLE32(&rec[off + 4]);
        // The end marker stops the walk; a zero length would keep off in place forever.
        if (type == 0xFFFFFFFF || len == 0) break;
        // Type 0x70 is the volume information. Its value starts at the offset held at 0x14 of the
        // attribute, and the flags lie 10 bytes into the value.
        if (type == 0x70) {
            u32 flags = off + getLE16(&rec[off + 0x14]) + 10;
            // The last two bytes of each sector hold the update sequence.
            if (flags % 512 >= 510) return false;
            rec[flags] |= 1;
            return writeAt(img, at, rec.data(), rec.size());
        }
        off += len;
    }
    return false;
}

Ref<Medium> medium(const std::string& path, bool writable) {
    Ref<FileBlockDev> d = FileBlockDev::create(path, writable);
    return d ? Ref<Medium>(new Medium(d, ALL_ONES64, String::create(path))) : nullptr;
}

// A lean copy of the whole volume onto a fresh target of the same size.
std::string leanCopy(const std::string& img) {
    // The target starts as zeros, so stray bytes found there later were put there by the copy.
    std::string target = img + ".copy";
    EXPECT_TRUE(makeSparseFile(target, VOLUME_BYTES));
    Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
    targets->add(medium(target, true));
    Ref<CopyTask> task = MultiLeanCopyTask::create(medium(img, false), targets, 0x80000, false, true, true, nullptr,
                                                   false, false, 0, 0, false);
    task->start();
    testsupport::waitUntil([&] { return task->isFinished(); }, testsupport::TASK_HANG_MS);
    EXPECT_TRUE(task->isFinished());
    EXPECT_EQ(task->errorCode(), 0u);
    EXPECT_FALSE(task->targetFailed(0));
    return target;
}

}  // namespace

TEST(FullCopy, UntrustedVolumesAreCopiedEverySectorAndNeverResized) {
    for (const char* tool : {"mke2fs", "debugfs", "mkntfs", "ntfscp", "cmp"}) REQUIRE_TOOL(tool);
    TempDir dir;
    struct Case {
        const char* name;
        s32 type;
        const char* reason;  // null: a clean volume, lean-copied
        std::string img;
    };
    // The order matters: the steps below pick out cases 1, 4 and 5 by index to spoil them. The
    // bigalloc volume needs no such step, as its reason comes from how it was made.
    std::vector<Case> cases = {
        {"ext4 clean", FS_EXT4, nullptr, makeExt4(dir, "ext4.img")},
        {"ext4 needs recovery", FS_EXT4, "ext3/4 journal needs recovery", makeExt4(dir, "ext4r.img")},
        {"ext4 bigalloc", FS_EXT4, "ext4 volume with bigalloc",
         makeExt4(dir, "ext4b.img", {"-b", "1024", "-O", "bigalloc", "-C", "16384"})},
        {"ntfs clean", FS_NTFS, nullptr, makeNtfs(dir, "ntfs.img")},
        {"ntfs dirty", FS_NTFS, "NTFS volume marked dirty", makeNtfs(dir, "ntfsd.img")},
        {"ntfs hibernated", FS_NTFS, "NTFS volume hibernated", makeNtfs(dir, "ntfsh.img")},
    };
    ASSERT_EQ(runTool({"debugfs", "-w", "-R", "feature needs_recovery", cases[1].img}).status, 0);
    ASSERT_TRUE(markNtfsDirty(cases[4].img));
    std::string hiber = dir.file("hiberfil.sys");
    // 4 bytes of signature and 4092 zeros make 4096 bytes, enough to pass for the file of a
    // hibernated system.
    ASSERT_TRUE(writeFile(hiber, "HIBR" + std::string(4092, '\0')));
    ASSERT_EQ(runTool({"ntfscp", "-f", cases[5].img, hiber, "hiberfil.sys"}).status, 0);

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written after formatting and behind the file system's back, so its own record still
        // calls these blocks free.
        ASSERT_TRUE(writeAt(c.img, STRAY_AT, STRAY.data(), STRAY.size()));
        {
            LogCapture log(LOG_TRACE);
            Ref<FSAnalyzer> fs = FSAnalyzer::detect(FileBlockDev::create(c.img, false));
            ASSERT_TRUE(fs);
            EXPECT_EQ(fs->getType(), c.type);
            Ref<String> reason = fs->fullCopyReason();
            // A null reason is compared as an empty string, so one line covers clean and untrusted
            // volumes.
            EXPECT_EQ(reason ? reason->str() : std::string(), c.reason ? c.reason : "");
            EXPECT_EQ(log.has("every sector is copied"), c.reason != nullptr);
            u64 low = 0, high = 0;
            EXPECT_EQ(fs->getResizeLimits(&low, &high, nullptr), c.reason == nullptr);
            // The task's own analysis has to give the same answer as the analyzer; an image
            // without partitions yields a single area.
            Ref<TList<AreaInfo>> areas = MultiLeanCopyTask::analyzeAreas(medium(c.img, false));
            ASSERT_TRUE(areas);
            ASSERT_EQ(areas->size(), 1u);
            Ref<String> told = areas->at(0).fullCopyReason;
            EXPECT_EQ(told ? told->str() : std::string(), c.reason ? c.reason : "");
            if (c.reason) {
                EXPECT_EQ(areas->at(0).maximumSize, areas->at(0).currentSize);
                EXPECT_EQ(areas->at(0).minimumSize, areas->at(0).currentSize);
            }
        }
        std::string copied = leanCopy(c.img);
        std::vector<u8> back(STRAY.size());
        ASSERT_TRUE(readAt(copied, STRAY_AT, back.data(), back.size()));
        // The stray bytes must arrive exactly when there is a reason for a full copy.
        EXPECT_EQ(std::string(back.begin(), back.end()) == STRAY, c.reason != nullptr);
        // A lean copy lacks the stray bytes, so whole images are compared just for full copies.
        if (c.reason) { EXPECT_EQ(runTool({"cmp", c.img, copied}).status, 0); }
    }
}
