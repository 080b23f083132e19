#pragma once
#include "platform/blockdevsvc/BlockDev.h"
#include "copycore/image/ImageFolder.h"
#include "platform/system/TList.h"

class W32FileSys;

// Opens and creates images in the "Duplora Images" folder of one volume.
class ImageAccessorFactory : public virtual Object {
public:
    // Mounts the volume itself (FileAccessorFactory::mount); without a FAT or
    // NTFS volume its operations give null.
    // writable false: an NTFS volume is mounted read-only, for reading and listing images.
    static Ref<ImageAccessorFactory> createForVolume(const Ref<BlockDev>& volume, bool writable = true);
    static Ref<ImageAccessorFactory> createForAccessor(const Ref<FileAccessorFactory>& accessor);
    // A hosted volume; volume 0 is drive A.
    static Ref<ImageAccessorFactory> createW32(const Ref<W32FileSys>& fs, u32 volume);

    virtual Ref<ImageFileReader> openImage(const Ref<String>& name) = 0;
    virtual Ref<ImageFileWriter> createImage(const Ref<String>& name, u32 compressed, u32 sectorSize) = 0;
    // The volume's free room in 512-byte sectors; 0 when it cannot be told.
    virtual u64 freeSectors() = 0;
};

extern const char IMAGE_FOLDER[];  // "Duplora Images"

// The images in the folder of a volume, through its file accessor; empty
// when there is none. Listing creates nothing.
Ref<TList<Ref<ImageDescriptor>>> listImagesThrough(const Ref<FileAccessorFactory>& files);
// An image of that name is there, but its container cannot be read: the
// image is damaged, not missing.
bool imageUnreadable(const Ref<FileAccessorFactory>& files, const Ref<String>& name);
