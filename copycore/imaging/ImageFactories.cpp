// Turning a backup request into a task: names, target checks, memory, devices.
#include <algorithm>
#include <functional>
#include <vector>
#include "ImageBackupTask.h"
#include "ImagingCopyTask.h"
#include "copycore/access/AccessorFiles.h"
#include "copycore/access/VolumeFiles.h"
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/log/Logger.h"
#include "copycore/loopdev/LoopbackImageDevice.h"
#include "copycore/multicopy/MultiLeanCopyTaskImpl.h"
#include "copycore/source/SourceDevices.h"
#include "copycore/task/FailedCopyTask.h"
#include "copycore/transfer/TransferMemory.h"
#include "platform/winbridge/W32FileSys.h"

// Builds the task for a backup request out of a source medium and a list of targets, which are
// either devices or hosted drive letters. Both entry points check their arguments, store the final
// file name in the settings and then branch on getPhysical. A raw image goes to createRawImage,
// which gets an image factory and a device-making function for each target; otherwise the image
// accessors go to an ImageBackupTask. The transfer memory is cut into windows that do not overlap.
// Failures return a FailedCopyTask with a code instead of null, so a caller can read errorCode()
// straight away.
void setUpImagingLog();

namespace {
// Works on single bytes. Those from 0x80 up pass, so the multi-byte characters of a UTF-8 name are
// not torn apart. The space, the slashes and the colon are not in the list, so makeImageFileName
// replaces them.
bool keptInFileName(u8 c) {
    static const char extra[] = ".$%-_@~`!(){}^#&";
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
    for (const char* p = extra; *p; ++p)
        if (u8(*p) == c) return true;
    return false;
}
// Each data file of a raw image stays below 2 GiB, as FAT wants it.
constexpr u64 RAW_SEGMENT_BYTES = 0x7FFFFFFF;

// A raw image's data files inside the FAT or NTFS volume of a device, which
// transfers through its own window of the memory.
Ref<LoopbackImageDevice> loopbackOnVolume(const Ref<BlockDev>& volume, u64 offset, const Ref<String>& folder,
                                          const Ref<PMem>& memory, u32 at, u32 size) {
    // openPartition may hand in null here; createRawImage turns the null result into a failed
    // task.
    if (!volume) return nullptr;
    volume->attachSharedBuffer(memory);
    Ref<RangeBlockDev> dev = createOffsetBlockDev(volume, true, offset, ALL_ONES64);
    if (!dev) return nullptr;
    // at and size are bytes within memory. If no window can be made, the device is still used,
    // just without a buffer attached here.
    if (Ref<PMem> window = createPMemWindow(memory, at, size)) dev->attachSharedBuffer(window);
    return createLoopbackDevice(Ref<BlockDev>(dev), folder->concat("/data"), RAW_SEGMENT_BYTES, true);
}

// A hosted letter that can take an image: a folder, a mounted partition, or
// a partition that no mount holds and that the engine's FAT or NTFS driver
// mounts. The trial mount ends here, so that the partition is free again.
bool usableImageTarget(u32 volume, W32FileSys::VolumeKind* kind, HostVolume* partition) {
    // 26 and above has no letter: 'A' + volume would run past 'Z'.
    if (volume >= 26) return false;
    *kind = W32FileSys::volumeKind(char('A' + volume), partition, nullptr);
    if (*kind == W32FileSys::VOLUME_DIRECTORY || *kind == W32FileSys::VOLUME_MOUNTED) return true;
    return *kind == W32FileSys::VOLUME_PARTITION && bool(createOwnDriverAccessor(*partition));
}

// One target of a raw image: the volume's images, and how a loop-back device
// over its data files is made once the image folder stands.
struct RawTarget {
    Ref<ImageAccessorFactory> images;
    // Called only after the target's ImageFileWriter is gone, because both may need the same
    // volume. at and size mark this target's window of memory in bytes; the variant for host
    // folders ignores all three. A null result fails the whole request.
    std::function<Ref<LoopbackImageDevice>(const Ref<String>& folder, const Ref<PMem>& memory, u32 at, u32 size)>
        device;
};

// A raw image: the source's sectors copied onto loop-back devices whose files
// are the image's data files. Every target is checked for the name and for
// room before any of them is written.
Ref<CopyTask> createRawImage(const Ref<Medium>& source, const std::vector<RawTarget>& targets,
                             const Ref<BackupSettings>& settings) {
    // Changes the caller's settings. The data files mirror the source sector by sector, so the
    // gaps have to be copied too, whatever was asked for.
    settings->setCopyFreeAreas(true);
    // Serves only to measure the source; the task below is given the medium itself.
    Ref<BlockDev> raw = openMediumDevice(source, false);
    if (!raw || targets.empty()) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    u64 blocks = raw->blockCount();
    u32 blockBytes = raw->blockSize();
    // Half of this is for the source, the rest is shared by the targets. Two targets and a cache
    // of 0x20000 give 2 * 3 * 0x20000 = 0xC0000.
    u64 want = 2ull * (targets.size() + 1) * settings->getCacheSize();
    // The allocation takes a 32-bit size, so a larger wish is capped at the last multiple of
    // 0x1000 that fits.
    if (want > 0xFFFFFFFFull) want = 0xFFFFF000ull;
    logAt(LOG_INFO)->str("Creating PMem, size = ").hex().num(want).dec().endl();
    // A cache size of zero ends as a failure. From here on the sizes come from memory->size() and
    // not from want, so the division also holds for a smaller block.
    Ref<PMem> memory = want ? allocatePMemHalving(u32(want)) : nullptr;
    if (!memory) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    u64 half = memory->size() / 2;
    // Lies above half even when half is no multiple of 0x1000, so the first target window cannot
    // overlap the source buffer. With 0xC0000 bytes, half is 0x60000 and base is 0x61000.
    u64 base = (half & ~u64(0xFFF)) + 0x1000;
    // The comparison keeps the unsigned subtraction from wrapping in a tiny block. In the example
    // two targets share 0x5F000: 0x2F800 each, rounded down to 0x2F000, so the windows start at
    // 0x61000 and 0x90000 and end at 0xBF000.
    u64 each = base < memory->size() ? ((memory->size() - base) / targets.size()) & ~u64(0xFFF) : 0;
    // Many targets or little memory can round each down to zero; a window below 0x1000 is refused.
    if (half < 0x1000 || each < 0x1000) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    logAt(LOG_INFO)->str("Buffer base: ").hex().num(base).endl();
    logAt(LOG_INFO)->str("Buffer size: ").hex().num(each).dec().endl();
    Ref<PMem> sourceBuffer = createPMemWindow(memory, 0, u32(half));

    for (const RawTarget& t : targets) {
        // The name already carries its ".img", since both entry points normalise it before they
        // call this function.
        if (ImagingCopyTask::imageExists(t.images, settings->getName())) {
            logAt(LOG_ERROR)->str("Image already exists").endl();
            return FailedCopyTask::create(CopyTask::ERROR_IMAGE_EXISTS);
        }
        // the image's own files need a little room beyond the sectors
        if (t.images->freeSectors() < blocks + 64) {
            logAt(LOG_ERROR)->str("Not enough free space on target(s)").endl();
            return FailedCopyTask::create(CopyTask::ERROR_NO_SPACE);
        }
    }
    Ref<TList<Ref<Medium>>> media = TList<Ref<Medium>>::create();
    std::vector<Ref<LoopbackImageDevice>> devices;
    for (u32 i = 0; i < targets.size(); ++i) {
        Ref<String> folder;
        {
            // The image's own volume driver is done with the volume before the
            // device mounts it again for the data files.
            Ref<ImageFileWriter> image = targets[i].images->createImage(settings->getName(), 0, blockBytes);
            if (!image) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
            // The sizes are known up front, so the stream is described before any sector is
            // copied. A source of 131072 blocks of 512 bytes gets the length 67108864 and the
            // highest block 131071; an empty one gets 0 instead of wrapping below zero.
            image->finishStream(String::create("data"), 0, STREAM_RAW, blocks * blockBytes, blocks,
                                blocks ? blocks - 1 : 0, true, nullptr);
            if (image->hasFailed()) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
            // Kept outside the block because the writer that knows the path ends with it.
            folder = image->folderPath();
        }
        Ref<LoopbackImageDevice> d = targets[i].device(folder, memory, u32(base + i * each), u32(each));
        if (!d) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
        // The copy has yet to write the data files, so their length cannot tell the device its
        // size; it gets the source's.
        d->setBlockCount(blocks);
        devices.push_back(d);
        // Offset 0, because the loop-back device begins with the image's first sector.
        media->add(Ref<Medium>(new Medium(Ref<BlockDev>(d), 0, String::create(""))));
    }
    devices.clear();
    LeanCopySettings copy;
    copy.bufferBytes = settings->getCacheSize();
    copy.gentleRead = settings->getGentleRead();
    copy.verify = settings->getVerify();
    copy.overlapped = settings->getBriskCopy();
    // The largest 32-bit value, which no 32-bit error count can exceed.
    copy.errorThreshold = 0xFFFFFFFFu;
    copy.copyGaps = settings->getCopyFreeAreas();
    Ref<MultiLeanCopyTaskImpl> task(new MultiLeanCopyTaskImpl(source, media, copy, sourceBuffer));
    // Checked before the listeners are set, so that a task that could not open its devices is
    // dropped without being tied to them.
    if (!task->devicesOpen()) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    // The task is built from the devices, so they can learn of it only now. The media hold plain
    // BlockDev references, hence the cast.
    for (u32 i = 0; i < media->size(); ++i)
        if (auto* d = dynamic_cast<LoopbackImageDevice*>(media->get(i)->device.get()))
            d->setErrorListener(Ref<SettingsErrorListener>(task));
    return Ref<CopyTask>(task);
}
}  // namespace

// "My disk/1" becomes "My_disk_1.img", and a null name becomes ".img". A result passed in again
// comes back unchanged, so normalising twice does no harm.
Ref<String> ImagingCopyTask::makeImageFileName(const Ref<String>& name) {
    std::string out = name ? name->str() : std::string();
    // Replaces byte for byte, so the length stays. The cast to u8 matters where char is signed:
    // bytes from 0x80 up would otherwise be negative and fail the range test.
    for (char& c : out)
        if (!keptInFileName(u8(c))) c = '_';
    // Compared exactly: "x.IMG" gets its ".img" as well.
    if (out.size() < 4 || out.compare(out.size() - 4, 4, ".img") != 0) out += ".img";
    return String::create(out);
}

// An image counts only if its container can be read; imageDamagedW32 answers for the others. A
// null accessor or name gives false, so a false does not prove that the target is usable.
bool ImagingCopyTask::imageExists(const Ref<ImageAccessorFactory>& accessor, const Ref<String>& name) {
    if (!accessor || !name) return false;
    Ref<ImageFileReader> r = accessor->openImage(name);
    if (r && r->container()) return true;
    // Lets a caller ask with the bare name as well. Only the ending is added: characters that
    // makeImageFileName would replace are looked up as they are.
    r = accessor->openImage(name->concat(".img"));
    return r && r->container();
}

Ref<CopyTask> ImagingCopyTask::createImage(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                                           const Ref<BackupSettings>& settings) {
    setUpImagingLog();
    if (!source || !source->device || !targets || targets->size() == 0 || !settings)
        return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    // Written back into the caller's settings, so that the check for an existing image, the image
    // itself and the caller all use the same name.
    settings->setName(makeImageFileName(settings->getName()));
    if (settings->getPhysical()) {
        std::vector<RawTarget> raw;
        for (u32 i = 0; i < targets->size(); ++i) {
            Ref<Medium> t = targets->get(i);
            if (!t || !t->device) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
            Ref<BlockDev> volume = t->device;
            u64 offset = t->offset;
            Ref<RangeBlockDev> view = createRangeBlockDev(volume, true, offset, ALL_ONES64);
            if (!view) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
            RawTarget r;
            r.images = ImageAccessorFactory::createForVolume(view);
            // Captures by value, because createRawImage calls this after the loop's variables are
            // gone.
            r.device = [volume, offset](const Ref<String>& folder, const Ref<PMem>& memory, u32 at, u32 size) {
                return loopbackOnVolume(volume, offset, folder, memory, at, size);
            };
            raw.push_back(r);
        }
        return createRawImage(source, raw, settings);
    }
    // One share for the source and one for each target.
    u32 n = targets->size() + 1;
    u64 want = u64(n) * settings->getCacheSize();
    if (want > 0xFFFFFFFFull) want = 0xFFFFF000ull;
    logAt(LOG_INFO)->str("Creating PMem, size = ").hex().num(want).dec().endl();
    Ref<PMem> memory = want ? allocatePMemHalving(u32(want)) : nullptr;
    u64 share = memory ? memory->size() / n : 0;
    // Tested before the rounding: a share of at least 0x1000 cannot be rounded down to zero
    // afterwards.
    if (!memory || share < 0x1000) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    // Rounding down keeps every window inside the memory. Two targets and a full 0x60000 bytes
    // give shares of 0x20000: the source at 0, the targets at 0x20000 and 0x40000.
    share &= ~u64(0xFFF);
    logAt(LOG_INFO)->str("Size of single buffer: ").hex().num(share).dec().endl();
    Ref<RangeBlockDev> sourceView = createOffsetBlockDev(source->device, false, source->offset, ALL_ONES64);
    if (!sourceView) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    sourceView->attachSharedBuffer(memory);
    Ref<PMem> sourceBuffer = createPMemWindow(memory, 0, u32(share));
    Ref<TList<Ref<ImageAccessorFactory>>> accessors = TList<Ref<ImageAccessorFactory>>::create();
    for (u32 i = 0; i < targets->size(); ++i) {
        Ref<Medium> t = targets->get(i);
        if (!t || !t->device) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
        // The target volume transfers through its own window of the memory.
        Ref<PMem> window = createPMemWindow(memory, u32((i + 1) * share), u32(share));
        Ref<RangeBlockDev> view = createOffsetBlockDev(t->device, true, t->offset, ALL_ONES64);
        if (!view) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
        if (window) view->attachSharedBuffer(window);
        // The inner view has already applied the target's offset, so this one starts at 0; passing
        // the offset again would shift the volume twice.
        Ref<ImageAccessorFactory> a =
            ImageAccessorFactory::createForVolume(createRangeBlockDev(Ref<BlockDev>(view), true, 0, ALL_ONES64));
        if (imageExists(a, settings->getName())) {
            logAt(LOG_ERROR)->str("Image already exists").endl();
            return FailedCopyTask::create(CopyTask::ERROR_IMAGE_EXISTS);
        }
        accessors->add(a);
    }
    // Reached only when no target holds the name, so a clash on the last target is found before
    // the task exists.
    Ref<ImageBackupTask> task = ImageBackupTask::create(source, sourceBuffer, accessors, settings);
    if (!task) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    return Ref<CopyTask>(task);
}

Ref<CopyTask> ImagingCopyTask::createImageW32(const Ref<Medium>& source, const Ref<TList<u32>>& volumes,
                                              const Ref<BackupSettings>& settings) {
    setUpImagingLog();
    if (!source || !source->device || !volumes || volumes->size() == 0 || !settings)
        return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    settings->setName(makeImageFileName(settings->getName()));
    Ref<W32FileSys> fs = W32FileSys::create();
    // Every letter is checked before anything is written on any of them.
    std::vector<W32FileSys::VolumeKind> kinds;
    // Runs parallel to kinds and volumes: index i means the same letter in all three.
    std::vector<HostVolume> partitions;
    for (u32 i = 0; i < volumes->size(); ++i) {
        W32FileSys::VolumeKind kind = W32FileSys::VOLUME_NONE;
        HostVolume partition;
        if (!usableImageTarget(volumes->get(i), &kind, &partition))
            return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
        kinds.push_back(kind);
        partitions.push_back(partition);
    }
    if (settings->getPhysical()) {
        std::vector<RawTarget> raw;
        for (u32 i = 0; i < volumes->size(); ++i) {
            u32 v = volumes->get(i);
            RawTarget r;
            r.images = ImageAccessorFactory::createW32(fs, v);
            if (kinds[i] == W32FileSys::VOLUME_PARTITION) {
                // The data files go through the partition's own device, locked
                // anew once the image's mount has let the partition go.
                HostVolume partition = partitions[i];
                r.device = [partition](const Ref<String>& folder, const Ref<PMem>& memory, u32 at, u32 size) {
                    // Opens the partition when called, not when the lambda is made. The offset is
                    // 0 because this device is the partition itself, not the whole disk.
                    return loopbackOnVolume(W32FileSys::openPartition(partition), 0, folder, memory, at, size);
                };
            } else {
                // The memory arguments stay unused, since the data files are reached through the
                // host's file system. The path takes a backslash here, where loopbackOnVolume uses
                // a slash.
                r.device = [fs, v](const Ref<String>& folder, const Ref<PMem>&, u32, u32) {
                    return createLoopbackDevice(VolumeFiles::overHost(fs, v), folder->concat("\\data"),
                                                RAW_SEGMENT_BYTES, true, ALL_ONES64);
                };
            }
            raw.push_back(r);
        }
        return createRawImage(source, raw, settings);
    }
    Ref<TList<Ref<ImageAccessorFactory>>> accessors = TList<Ref<ImageAccessorFactory>>::create();
    for (u32 i = 0; i < volumes->size(); ++i) {
        Ref<ImageAccessorFactory> a = ImageAccessorFactory::createW32(fs, volumes->get(i));
        if (imageExists(a, settings->getName())) return FailedCopyTask::create(CopyTask::ERROR_IMAGE_EXISTS);
        accessors->add(a);
    }
    logAt(LOG_INFO)->str("Creating PMem, size = ").hex().num(settings->getCacheSize()).dec().endl();
    // Unlike createImage, only the source gets memory, so the cache size is not multiplied by the
    // number of targets. The request fails if this exact size cannot be had.
    Ref<PMem> memory = settings->getCacheSize() ? PMem::create(settings->getCacheSize()) : nullptr;
    if (!memory) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    Ref<PMem> sourceBuffer = createPMemWindow(memory, 0, settings->getCacheSize());
    // The device gets the same memory that sourceBuffer is a window of, before the task is made
    // from both.
    source->device->attachSharedBuffer(memory);
    Ref<ImageBackupTask> task = ImageBackupTask::create(source, sourceBuffer, accessors, settings);
    if (!task) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    return Ref<CopyTask>(task);
}
