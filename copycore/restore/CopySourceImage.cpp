/*
 * Presents a stored image as a copy source by walking its streams from index 0 until one fails to
 * open. The two create overloads differ in the accessor they build, over a medium's device or over
 * a Windows volume; the constructor then opens the image and collects partition starts and the
 * MBR. If the image can't be opened, an object is still returned, and its queries answer false or
 * an empty list.
 */
#include <map>
#include "CopySourceImageImpl.h"
#include "StreamBlocks.h"
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/fs/ntfs/NTFSDefragScheme.h"
#include "platform/winbridge/W32FileSys.h"

CopySourceImageImpl::CopySourceImageImpl(const Ref<Medium>& m, u32 v, const Ref<String>& n,
                                         const Ref<ImageAccessorFactory>& a)
    : source(m), volume(v), name(n), accessor(a) {
    if (accessor && name) reader = accessor->openImage(name);
    if (!reader) return;
    for (u32 i = 0; i < IMAGE_STREAM_LIMIT; ++i) {
        Ref<ImageStreamReader> s = reader->openStream(i);
        if (!s) break;
        // Kept in stream order, which partitionOffset indexes; analyzeAreas sorts by start
        // instead, so the two orders can differ.
        if (s->isPartitionStream()) partitions.push_back(s->start());
    }
    Ref<ImageStreamReader> first = reader->openStream(0);
    if (first && !first->isPartitionStream() && first->start() == 0) {
        u8 block[512];
        // Starts as a value other than 0, so only a block reported as number 0 is taken for the
        // MBR.
        u64 number = ALL_ONES64;
        if (decodeFirstBlock(first, block, sizeof block, &number) && number == 0)
            mbr = MbrInfo::create(block, sizeof block);
    }
}

bool CopySourceImageImpl::partitionsAligned() {
    if (!reader) return false;
    Ref<ImageDescriptor> d = reader->descriptor();
    u64 sectorSize = d ? d->sourceSectorSize() : 512;
    for (u32 i = 0; i < IMAGE_STREAM_LIMIT; ++i) {
        Ref<ImageStreamReader> s = reader->openStream(i);
        if (!s) break;
        // Aligned means a byte offset that is a multiple of 1024: start 2048 at 512 bytes passes,
        // start 63 gives 32256, which leaves 512, and fails.
        if (s->isPartitionStream() && ((s->start() * sectorSize) & 0x3FF) != 0) return false;
    }
    return true;
}

bool CopySourceImageImpl::canDefrag() {
    if (!reader) return false;
    for (u32 i = 0; i < IMAGE_STREAM_LIMIT; ++i) {
        Ref<ImageStreamReader> s = reader->openStream(i);
        if (!s) break;
        if (s->findTagged(TAG_ONDP)) return true;
    }
    return false;
}

Ref<TList<AreaInfo>> CopySourceImageImpl::analyzeAreas() {
    Ref<TList<AreaInfo>> list = TList<AreaInfo>::create();
    if (!reader || !list) return list;
    // ordered by start sector; streams that share a start keep their order
    std::multimap<u64, AreaInfo> byStart;
    for (u32 i = 0; i < IMAGE_STREAM_LIMIT; ++i) {
        Ref<ImageStreamReader> s = reader->openStream(i);
        if (!s) break;
        AreaInfo a;
        a.areaType = (i == 0 && !s->isPartitionStream()) ? AreaInfo::TYPE_BOOT
                     : s->isPartitionStream()            ? AreaInfo::TYPE_PARTITION
                                                         : AreaInfo::TYPE_GAP;
        s32 fsType = s->fileSystemType();
        bool knownFs = fsType != -1;
        u64 used = s->highestBlock() + 1;
        Ref<NTFSDefragScheme> scheme = refCast<NTFSDefragScheme>(s->findTagged(TAG_ONDP));
        // packedEnd is the last cluster in use, hence the + 1: 999 with 8 sectors per cluster
        // gives 8000 sectors. This replaces the size taken from the highest block.
        if (scheme) used = (scheme->packedEnd() + 1) * u64(scheme->sectorsPerCluster());
        a.minimumSize = used;
        u64 volumeSectors = s->volumeSectors();
        // Never below minimumSize, even when the stream reports a smaller volume.
        a.currentSize = volumeSectors > used ? volumeSectors : used;
        // Without a known file system the area can't grow past its highest stored block.
        a.maximumSize = a.fourthSize = knownFs ? 0x00000000FFFFFFFFull : s->highestBlock() + 1;
        a.label = s->volumeLabel();
        a.serial = s->volumeSerial();
        a.flags = 0;
        a.fileSystem = fileSystemTypeName(fsType);
        // The stream index, taken before sorting, so an area still leads back to its stream.
        a.tag = i;
        a.blockSize = s->sourceSectorSize();
        byStart.emplace(s->start(), a);
    }
    for (auto& e : byStart) list->add(e.second);
    return list;
}

Ref<CopySourceImage> CopySourceImage::create(const Ref<Medium>& medium, const Ref<String>& name) {
    Ref<ImageAccessorFactory> accessor;
    if (medium && medium->device) {
        // An offset of ALL_ONES64 means none was given, so the view begins at block 0.
        u64 start = medium->offset == ALL_ONES64 ? 0 : medium->offset;
        Ref<RangeBlockDev> view = createRangeBlockDev(medium->device, false, start, ALL_ONES64);
        if (view) accessor = ImageAccessorFactory::createForVolume(view, false);
    }
    return Ref<CopySourceImage>(new CopySourceImageImpl(medium, 0xFFFFFFFF, name, accessor));
}

Ref<CopySourceImage> CopySourceImage::create(unsigned long volume, const Ref<String>& name) {
    Ref<ImageAccessorFactory> accessor = ImageAccessorFactory::createW32(W32FileSys::create(), u32(volume));
    return Ref<CopySourceImage>(new CopySourceImageImpl(nullptr, u32(volume), name, accessor));
}
