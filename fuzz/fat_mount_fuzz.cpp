// A FAT volume from untrusted bytes: mount, detect, list the root directory
// (and one level below it), read files and walk the used areas.
#include <cstring>
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "QuietLogs.h"
#include "copycore/log/Logger.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/textio/StdIO.h"

namespace {
void walkDir(const Ref<FATFileSystem>& fs, const Ref<FATDirListing>& dir, const Ref<String>& prefix, int depth) {
    if (!dir) return;
    FATEntryInfo info;
    for (u32 i = 0; i < 64 && dir->getItem(i, &info); i++) {
        if (!info.name || info.name->isEmpty()) continue;
        Ref<String> path = prefix->concat(info.name);
        Ref<FATStreamAccess> s = fs->openFile(path, 0);
        if (s) {
            u8 buf[4096];
            for (int k = 0; k < 16 && s->read(buf, sizeof buf) > 0; k++) {}
        }
        if (depth < 1) walkDir(fs, fs->openDirectory(path, 0), path->concat("/"), depth + 1);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietLogs();
    if (size < 512 || size > (1u << 20)) return 0;
    // The bytes are the start of a device of at least 256 KiB; the rest reads as zeros.
    u64 blocks = (size + 511) / 512;
    if (blocks < 512) blocks = 512;
    Ref<MemBlockDev> dev = MemBlockDev::create(blocks);
    std::memcpy(dev->data(), data, size);
    Ref<FSAnalyzer> detected = FSAnalyzer::detect(dev);
    detected = nullptr;
    Ref<FATFileSystem> fs = FATFileSystem::checkMount(dev);
    if (!fs) return 0;
    fs->getLabel();
    fs->getFreeBlocks();
    fs->lastUsedCluster();
    u64 mn, up, ce;
    fs->getResizeLimits(&mn, &up, &ce);
    walkDir(fs, fs->openDirectory(String::create(""), 0), String::create(""), 0);
    BlockArea area;
    fs->reset(true);
    u64 count = 0;
    u64 last = 0;
    while (fs->next(&area)) {
        // Areas ascend and each is a proper range.
        if (area.last < area.first || (count && area.first <= last && area.first != fs->getTotalSectors() - 1u))
            __builtin_trap();
        last = area.last;
        count++;
    }
    return 0;
}
