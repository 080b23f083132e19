// A new disk signature for a whole-drive target, and the Windows boot
// configuration and mounted devices of its NTFS volumes made to name it.
#include <set>
#include "copycore/access/FileAccessorFactory.h"
#include "copycore/blockdev/CachedOffsetBlockDev.h"
#include "copycore/log/Logger.h"
#include "copycore/mbrhelper/MbrHelperImpl.h"
#include "copycore/mbrhelper/WindowsEditors.h"
#include "ntfsdrv/NTFileSystem.h"

namespace {
// Gives the target drive a new signature, then makes the Windows settings on its NTFS volumes name
// it. changeMBRWinIDAndBCD writes the master boot record first, has offsetPairs match old
// partition offsets to new ones, and runs editVolume on one partition after another. Each volume
// is edited through a write cache over the same memory, so a volume must be flushed before the
// next one uses it.
constexpr u32 CACHE_BYTES = 0x20000;
constexpr u32 MAX_PARTITIONS = 0x1000;
}

bool MBRHelperImpl::offsetPairs(std::vector<std::pair<u64, u64>>* pairs) {
    // The sets sort the starts and drop duplicates, so partitions are matched by position on the
    // drive and not by table order. With 512-byte blocks, source starts 2048 and 206848 and target
    // starts 2048 and 411648 give the byte pairs 1048576 to 1048576 and 105906176 to 210763776.
    std::set<u64> sourceStarts, targetStarts;
    u32 n = source ? source->partitionCount() : 0;
    if (n > MAX_PARTITIONS) return false;
    for (u32 i = 0; i < n; ++i) sourceStarts.insert(source->partitionOffset(i));
    u32 count = targetDisk->partitionCount();
    for (u32 i = 0; i < count; ++i) {
        Ref<Partition> p = targetDisk->getPartition(i);
        if (p && (p->isPrimary() || p->isLogical())) targetStarts.insert(p->entry().start);
    }
    // Matching by rank only holds when both drives carry the same partitions.
    if (sourceStarts.size() != targetStarts.size()) {
        logAt(LOG_ERROR)
            ->str("Partition counts differ, source ")
            .hex()
            .num(u64(sourceStarts.size()))
            .str(", target ")
            .num(u64(targetStarts.size()))
            .dec()
            .str(": boot configuration left alone")
            .endl();
        return false;
    }
    u64 sourceBytes = source ? source->blockSize() : 512, targetBytes = targetDisk->blockSize();
    for (auto s = sourceStarts.begin(), t = targetStarts.begin(); s != sourceStarts.end(); ++s, ++t) {
        // Refuses a start whose byte offset would not fit 64 bits. Pairs added before that stay in
        // the vector, so it must not be used after false.
        if (*s > ALL_ONES64 / sourceBytes) return false;
        pairs->push_back({*s * sourceBytes, *t * targetBytes});
    }
    return true;
}

bool MBRHelperImpl::changeMBRWinIDAndBCD() {
    logAt(LOG_INFO)->str("MBRHelperImpl::changeMBRWinIDAndBCD").endl();
    if (targetPartition || !targetDisk->getPartition(0)) return false;
    u32 bs = targetDisk->blockSize();
    if (bs < 512 || bs > MBR_MAX_BLOCK_SIZE) return false;
    std::vector<u8> mbr(bs, 0);
    if (targetDisk->read(0, 1, mbr.data()) != 1) {
        logAt(LOG_ERROR)->str("Master boot record not readable").endl();
        return false;
    }
    u32 oldSignature = source ? source->diskSignature() : 0;
    u32 newSignature;
    // The two must differ, since a cell already rewritten is told from an untouched one by its
    // signature.
    do newSignature = drawBounded(0xFFFFFFFFu);
    while (newSignature == oldSignature);
    putLE32(&mbr[PartitionEntry::DISK_SIGNATURE_OFFSET], newSignature);
    if (targetDisk->write(0, 1, mbr.data()) != 1) {
        logAt(LOG_ERROR)->str("Master boot record not written").endl();
        return false;
    }
    if (volumesIncomplete) {
        logAt(LOG_INFO)->str("Copy incomplete: volumes left as they are").endl();
        return true;
    }

    std::vector<std::pair<u64, u64>> pairs;
    // The new signature is on the drive by now, so false here does not mean an unchanged target.
    if (!offsetPairs(&pairs)) return false;

    Ref<PMem> cache = PMem::create(CACHE_BYTES);
    if (!cache) return false;
    bool ok = true;
    for (u32 i = 0;; ++i) {
        Ref<Partition> part = targetDisk->getPartition(i);
        if (!part) break;
        Ref<CachedOffsetBlockDev> device = createCachedOffsetBlockDev(part, true, cache, 0);
        if (!device) continue;
        if (!editVolume(device, pairs, oldSignature, newSignature)) ok = false;
        // The driver is gone by now; what it wrote still waits in the cache.
        if (!device->flush()) {
            logAt(LOG_ERROR)->str("Volume changes not written").endl();
            ok = false;
        }
    }
    return ok;
}

bool MBRHelperImpl::editVolume(const Ref<BlockDev>& device, const std::vector<std::pair<u64, u64>>& pairs,
                               u32 oldSignature, u32 newSignature) {
    Ref<FileSys> fs = NTFileSystem::create(device, true);
    // A volume that is not NTFS, or is marked dirty, is passed over and does not count as a
    // failure.
    if (!fs || fs->isDirty()) return true;
    Ref<FileAccessorFactory> factory = FileAccessorFactory::createFileSys(fs);
    if (!factory) return true;
    bool ok = true;
    {
        BcdEditor bcd(factory, oldSignature, newSignature);
        if (bcd.loaded()) {
            for (const auto& p : pairs) bcd.patchBcd(p.first, p.second);
            // Catches cells with the old signature whose offset matched no pair, and changes the
            // signature alone. It must come last: run first, it would take a nonzero old signature
            // out of the cells and no pair would match them, leaving old offsets behind.
            bcd.patchBcd(0, 0);
        }
        if (!pairs.empty()) {
            if (Ref<String> path = findSystemHive(factory)) {
                MountedDevicesEditor md(factory, path, oldSignature, newSignature);
                if (md.isOpen()) {
                    for (const auto& p : pairs) md.patch(p.first, p.second);
                    if (!md.commit()) ok = false;
                }
            }
        }
        if (!bcd.commit()) ok = false;
    }
    // Comes after the block above so that both editors have committed and are gone before the
    // flush.
    factory->flush();
    return ok;
}
