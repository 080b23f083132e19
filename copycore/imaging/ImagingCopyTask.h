#pragma once
#include "BackupSettings.h"
#include "copycore/image/ImageAccessorFactory.h"
#include "copycore/image/ImageDescriptor.h"
#include "copycore/task/CopyTask.h"
#include "partition/Medium.h"

class CopySource;
class RestoreSettings;
struct AreaInfo;

// The exported entry to image backups and the questions asked while choosing
// a source and a target for one.
class ImagingCopyTask {
public:
    static Ref<CopyTask> createImage(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                                     const Ref<BackupSettings>& settings);
    // Targets are hosted volumes by number (0 is drive A).
    static Ref<CopyTask> createImageW32(const Ref<Medium>& source, const Ref<TList<u32>>& volumes,
                                        const Ref<BackupSettings>& settings);
    // Estimated image size in sectors, with a margin of 0.5 %.
    static u64 estimateImageSize(const Ref<Medium>& source, bool skipUnused, bool copyFreeAreas);
    static bool canStoreImagesW32(u32 volume, u64* freeSectors);
    // A new FAT32 volume over the target from its offset to the device's end.
    static bool format(const Ref<Medium>& target);
    static Ref<TList<Ref<ImageDescriptor>>> listImages(const Ref<Medium>& volume);
    static Ref<TList<Ref<ImageDescriptor>>> listImagesW32(u32 volume);
    // An image of that name on the hosted volume whose container cannot be read.
    static bool imageDamagedW32(u32 volume, const Ref<String>& name);
    // The folder of a volume that holds its images ("Duplora Images").
    static Ref<String> imageFolderName();
    // The file name an image name is stored under.
    static Ref<String> makeImageFileName(const Ref<String>& name);
    static bool imageExists(const Ref<ImageAccessorFactory>& accessor, const Ref<String>& name);

    // Restores an image source onto the targets: null when source is no image,
    // a failed task carrying 0x80001003 when the restore cannot be set up.
    static Ref<CopyTask> restoreImage(const Ref<CopySource>& source, const Ref<TList<Ref<Medium>>>& targets,
                                      const Ref<RestoreSettings>& settings);
    // The area list of an image, one area per stream; null when it is no image.
    static Ref<TList<AreaInfo>> analyzeAreas(const Ref<Medium>& volume, const Ref<String>& name);
    static Ref<TList<AreaInfo>> analyzeAreasW32(u32 volume, const Ref<String>& name);
};
