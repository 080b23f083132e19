/*
 * Opens, creates and lists disk images stored in one fixed folder of a volume.
 * FSImageAccessorFactory does the work through a FileAccessorFactory, and W32ImageAccessorFactory
 * forwards to a short-lived one of these for hosted volumes. Listing walks the folder and opens
 * each entry as an image, so entries that cannot be opened are left out, and imageUnreadable is
 * there to tell a damaged image from an absent one.
 */
#include "ImageAccessorFactory.h"
#include "copycore/log/Logger.h"
#include "platform/winbridge/W32FileSys.h"

const char IMAGE_FOLDER[] = "Duplora Images";

namespace {

Ref<String> folder() { return String::create(IMAGE_FOLDER); }

// The accessor may be null, which happens when mounting failed. Each method checks for that and
// answers null or 0, so callers get a usable factory object either way.
class FSImageAccessorFactory : public ImageAccessorFactory {
public:
    explicit FSImageAccessorFactory(const Ref<FileAccessorFactory>& a) : accessor(a) {}
    Ref<ImageFileReader> openImage(const Ref<String>& name) override {
        if (!accessor) return nullptr;
        Ref<ImageFileReader> r = ImageFileReader::create(accessor, folder(), name);
        // A reader can exist without a container. It is turned into null here, so callers such as
        // addSnapshot need only one check.
        return r && r->container() ? r : nullptr;
    }
    Ref<ImageFileWriter> createImage(const Ref<String>& name, u32 compressed, u32 sectorSize) override {
        if (!accessor) return nullptr;
        return ImageFileWriter::create(accessor, folder(), name, compressed != 0, sectorSize);
    }
    u64 freeSectors() override { return accessor ? accessor->freeSectors() : 0; }

private:
    Ref<FileAccessorFactory> accessor;
};

// Each call makes a new file accessor from fs and volume, so nothing read from the volume is held
// here between calls.
class W32ImageAccessorFactory : public ImageAccessorFactory {
public:
    W32ImageAccessorFactory(const Ref<W32FileSys>& fs, u32 volume) : fs(fs), volume(volume) {}
    Ref<ImageFileReader> openImage(const Ref<String>& name) override {
        return FSImageAccessorFactory(FileAccessorFactory::createW32(fs, volume)).openImage(name);
    }
    Ref<ImageFileWriter> createImage(const Ref<String>& name, u32 compressed, u32 sectorSize) override {
        return FSImageAccessorFactory(FileAccessorFactory::createW32(fs, volume))
            .createImage(name, compressed, sectorSize);
    }
    u64 freeSectors() override {
        return FSImageAccessorFactory(FileAccessorFactory::createW32(fs, volume)).freeSectors();
    }

private:
    Ref<W32FileSys> fs;
    u32 volume;
};

void addSnapshot(const Ref<TList<Ref<ImageDescriptor>>>& list, const Ref<ImageAccessorFactory>& images,
                 const Ref<String>& name) {
    // The name comes from a directory entry and becomes part of a path, so it is checked before
    // anything is opened.
    if (!isSafePathComponent(name)) return;
    Ref<ImageFileReader> image = images->openImage(name);
    if (!image) return;
    Ref<ImageDescriptor> d = image->descriptor();
    if (!d) return;
    Ref<ImageInfo> info = ImageInfo::create(d);
    // The entry's name in the folder is set on the info because it is the name openImage needs to
    // find the image again.
    info->setName(name);
    list->add(info);
}

}  // namespace

Ref<ImageAccessorFactory> ImageAccessorFactory::createForVolume(const Ref<BlockDev>& volume, bool writable) {
    Ref<FileAccessorFactory> accessor = FileAccessorFactory::mount(volume, writable);
    // A failed mount is only logged; the factory is still returned and never null, so success has
    // to be judged by its operations.
    if (!accessor)
        logAt(LOG_WARNING)->str("FSImageAccessorFactory::FSImageAccessorFactory: unable to detect file system").endl();
    return Ref<ImageAccessorFactory>(new FSImageAccessorFactory(accessor));
}

Ref<ImageAccessorFactory> ImageAccessorFactory::createForAccessor(const Ref<FileAccessorFactory>& accessor) {
    return Ref<ImageAccessorFactory>(new FSImageAccessorFactory(accessor));
}

Ref<ImageAccessorFactory> ImageAccessorFactory::createW32(const Ref<W32FileSys>& fs, u32 volume) {
    return Ref<ImageAccessorFactory>(new W32ImageAccessorFactory(fs, volume));
}

// True needs two things: the image's directory opens, but no reader with a container comes from
// it. A null accessor, a rejected name or a missing directory gives false, so false does not mean
// that the image is readable.
bool imageUnreadable(const Ref<FileAccessorFactory>& files, const Ref<String>& name) {
    if (!files || !isSafePathComponent(name)) return false;
    Ref<String> path = files->joinPath(folder(), name);
    if (!files->openDirectory(path)) return false;
    Ref<ImageFileReader> r = ImageFileReader::create(files, folder(), name);
    return !r || !r->container();
}

// The list itself is never null: a null accessor or a missing folder gives an empty one.
Ref<TList<Ref<ImageDescriptor>>> listImagesThrough(const Ref<FileAccessorFactory>& files) {
    Ref<TList<Ref<ImageDescriptor>>> list = TList<Ref<ImageDescriptor>>::create();
    Ref<DirIterator> dir = files ? files->openDirectory(folder()) : nullptr;
    if (!dir) return list;
    Ref<ImageAccessorFactory> images = ImageAccessorFactory::createForAccessor(files);
    // bounded: a folder lists each entry once
    for (u32 i = 0; i < 0x100000; ++i) {
        // A null entry ends the walk; the loop's limit of 0x100000 entries stops it if a directory
        // never reports its end.
        Ref<DirEntry> e = dir->next();
        if (!e) break;
        addSnapshot(list, images, e->name());
    }
    return list;
}
