// Bytes as a volume for the NTFS driver: mount read-only, list the root and
// the directories in it, open and read a few files and walk their runs.
#include <cstdlib>
#include <string>
#include "ntfsdrv/NTFileSystem.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "platform/textio/StdIO.h"

namespace {

// Swallows the driver's trace and log lines.
class NullOut : public OutStrm {
public:
    // Reports all n bytes as written, so callers see a complete write.
    u32 write(const void*, u32 n) override { return n; }
};

// Lists one directory and recurses depth first, keeping its handle open until its children are
// done. The root is depth 0 and directories are entered down to depth 3, with at most 64 entries
// looked at in each.
void walk(const Ref<FileSys>& fs, const std::string& path, u32 depth, u32& budget) {
    u32 dir = fs->openPath(String::create(path), FileSys::KIND_DIRECTORY, false);
    if (!dir) return;
    u32 n = fs->entryCount(dir);
    for (u32 i = 0; i < n && i < 64 && budget > 0; i++, budget--) {
        Ref<ItemInfo> item = fs->entry(dir, i);
        if (!item || !item->name() || item->name()->isEmpty()) continue;
        // The root's slash is dropped before joining, so an entry "a" becomes "/a" there and
        // "/x/a" under "/x".
        std::string child = (path == "/" ? "" : path) + "/" + item->name()->str();
        if (item->kind() == FileSys::KIND_DIRECTORY) {
            if (depth < 3) walk(fs, child, depth + 1, budget);
            continue;
        }
        u32 f = fs->openPath(String::create(child), FileSys::KIND_FILE, false);
        if (!f) continue;
        // Static, so that 64 KiB is not taken from the stack at each level of recursion.
        static u8 buffer[65536];
        u64 size = fs->size(f);
        // At most the first 1 MiB is read, in up to 16 steps. The offset moves by a whole buffer
        // even after a short read.
        for (u64 at = 0; at < size && at < (1u << 20); at += sizeof buffer) {
            u32 got = fs->read(f, buffer, at, sizeof buffer);
            if (got > sizeof buffer) abort();
            if (got == 0) break;
        }
        fs->itemInfo(f);
        Ref<ExtentIter> it = fs->extents(f);
        // The cap on k ends the walk of a run list that never finishes.
        for (u32 k = 0; it && k < 100000 && it->next(2); k++) it->diskOffset();
        fs->close(f);
    }
    fs->close(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (StdIO::setOut(Ref<OutStrm>(new NullOut())), Debug::setOut(Ref<OutStrm>(new NullOut())), true);
    (void)quiet;
    if (size > (16u << 20)) return 0;
    u64 blocks = (size + 511) / 512;
    if (blocks == 0) return 0;
    Ref<MemBlockDev> dev = MemBlockDev::create(blocks);
    Mem::copy(data, dev->data(), size);
    Ref<FileSys> fs = NTFileSystem::create(dev, false);
    if (!fs) return 0;
    fs->volumeLabel();
    fs->isDirty();
    fs->capacity(FileSys::VOLUME);
    fs->size(FileSys::VOLUME);
    u32 budget = 256;
    walk(fs, "/", 0, budget);
    return 0;
}
