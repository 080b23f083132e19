/*
 * Fits the file system of a restored volume to a new size, through a view limited to the volume's
 * blocks. The size is first cut to what the range holds, then the file system is detected and
 * asked for its own size, and a resize runs only if the two differ. Success is also returned when
 * there was nothing to resize.
 */
#include <vector>
#include "RestoreResize.h"
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/fs/ext/EXT2FileSystem.h"
#include "copycore/fs/ntfs/NTFSAnalyzer.h"
#include "copycore/log/Logger.h"
#include "copycore/multicopy/ShrinkView.h"

bool resizeRestoredVolume(const Ref<BlockDev>& device, u64 start, u64 count, u64 newSize, const Ref<String>& deviceName,
                          u64 offset) {
    Ref<RangeBlockDev> plain = createRangeBlockDev(device, true, start, count);
    if (!plain || plain->blockCount() == 0 || newSize == 0) return false;
    if (newSize > plain->blockCount()) newSize = plain->blockCount();
    Ref<BlockDev> view = plain;
    // an NTFS volume restored into a smaller partition still gives its old
    // size; it is shown at that size, and nothing past the partition is written
    std::vector<u8> boot(plain->blockSize());
    FSProbeInfo info;
    // NTFS keeps its backup boot sector just after the blocks it counts, hence the extra one. In a
    // partition of 1000 blocks, a count of 999 fits the plain view, while 1999 needs a view of
    // 2000.
    if (boot.size() >= 512 && plain->read(0, 1, boot.data()) == 1 &&
        NTFSAnalyzer::probe(boot.data(), u32(boot.size()), &info) && info.totalBlocks >= plain->blockCount()) {
        Ref<ShrinkView> v = ShrinkView::create(device, start, plain->blockCount(), info.totalBlocks + 1);
        if (v) view = v;
    }
    Ref<FSAnalyzer> fs = FSAnalyzer::detect(view);
    if (!fs || fs->getType() == FS_UNKNOWN) return true;
    s32 type = fs->getType();
    u64 total = fs->getTotalBlocks();
    if (type == FS_NTFS) {
        NTFSAnalyzer* ntfs = dynamic_cast<NTFSAnalyzer*>(fs.get());
        u64 spc = ntfs && ntfs->volume() ? ntfs->volume()->sectorsPerCluster() : 0;
        if (spc == 0) return false;
        // Sizes are compared in whole clusters, with one sector set aside. At 8 sectors a cluster,
        // 1000 and 998 both give 124, so nothing is done; 992 gives 123 and is resized.
        if ((newSize - 1) / spc == (total - 1) / spc) return true;
    } else if (total == newSize) {
        return true;
    }
    u32 done = 0, all = 0;
    bool ok;
    if (type == FS_EXT2 || type == FS_EXT3 || type == FS_EXT4) {
        EXT2FileSystem* ext = dynamic_cast<EXT2FileSystem*>(fs.get());
        ok = ext && ext->resizeExternal(newSize, &done, &all, deviceName, offset);
    } else {
        ok = fs->resize(newSize, &done, &all);
    }
    if (!ok) logAt(LOG_ERROR)->str("Resize to ").hex().num(newSize).str(" failed at ").num(start).endl();
    return ok;
}
