#pragma once
#include "copycore/fs/FSAnalyzer.h"

// The analyser of ext2, ext3 and ext4 volumes. It only reads the volume: bad
// blocks are not cleared, the serial is not changed and the in-place resize is
// refused; resizeExternal resizes through the outside program "resize2fs.exe".
class EXT2FileSystem : public FSAnalyzerBase {
public:
    // The "Ext" probe over a volume's first bytes (at least 2048).
    static bool probe(const u8* data, u32 bytes, FSProbeInfo* out);
    // Null when the volume holds no ext file system that can be analysed.
    static Ref<FSAnalyzer> create(const Ref<BlockDev>& volume);

    // Resizes the file system to newSize blocks of the device named device,
    // on which the volume starts at block offset; the two counters show the
    // progress. True when the program has done it.
    virtual bool resizeExternal(u64 newSize, u32* progressDone, u32* progressTotal, const Ref<String>& device,
                                u64 offset) = 0;
};
