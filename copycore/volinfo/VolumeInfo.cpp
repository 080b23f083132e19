/*
 * Recognises the file system on a volume and finds which disk areas the files matching a path
 * pattern occupy. Creation tries NTFS first, then FAT, then a plain analyzer, inside a job whose
 * wait is limited. A search splits the pattern into components, and the shared walk matches one
 * folder level per component through openListing. Each full match goes to collectExtents, which
 * adds a file's extents or descends into a folder. Paths built by the walk start with a slash and
 * the root is the empty path; the FAT side strips that slash.
 */
#include "VolumeInfoImpl.h"
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/log/Logger.h"
#include "copycore/source/TextMatch.h"
#include "copycore/threads/RunOnce.h"
#include "ntfsdrv/NTFileSystem.h"

namespace {
// Entries that name the folder itself or its parent lead nowhere new.
bool isSelfOrParent(const Ref<String>& name) {
    return !name || name->isEmpty() || name->equals(String::create(".")) || name->equals(String::create(".."));
}

Ref<String> child(const Ref<String>& path, const Ref<String>& name) {
    return String::create(path->str() + "/" + name->str());
}

// Owns the open folder handle and closes it on destruction; the reference to the file system keeps
// that alive until then.
class NTFSListing : public VolumeDirListing {
public:
    NTFSListing(const Ref<FileSys>& fs, u32 handle) : fs(fs), handle(handle) {}
    ~NTFSListing() override { fs->close(handle); }
    Ref<String> entryName(u32 index) override {
        if (index >= fs->entryCount(handle)) return nullptr;
        Ref<ItemInfo> item = fs->entry(handle, index);
        return item ? item->name() : nullptr;
    }

private:
    Ref<FileSys> fs;
    u32 handle;
};

class FATListing : public VolumeDirListing {
public:
    explicit FATListing(const Ref<FATDirListing>& dir) : dir(dir) {}
    Ref<String> entryName(u32 index) override {
        FATEntryInfo info;
        if (!dir->getItem(index, &info)) return nullptr;
        // Null would end the walk, so an entry without a name becomes an empty string, which the
        // walk skips.
        return info.name ? info.name : String::create("");
    }

private:
    Ref<FATDirListing> dir;
};

// The holder on which the recognition job runs.
class VolumeInfoMaker : public virtual Object {
public:
    Ref<VolumeInfo> make(Ref<BlockDev> volume) { return VolumeInfo::createFromDevice(volume); }
};
}  // namespace

Ref<FileExtentList> VolumeInfoBase::fileAreas(const Ref<String>& pattern, u32* error) {
    Ref<FileExtentList> list = FileExtentList::create();
    Ref<TList<Ref<String>>> components = splitText(pattern ? pattern : String::create(""), '/');
    u32 e = walk(components, 0, String::create(""), list, 0);
    if (error) *error = e;
    // After an error the list may be partly filled, so it is withheld and the caller gets null.
    return e == OK ? list : nullptr;
}

u32 VolumeInfoBase::walk(const Ref<TList<Ref<String>>>& components, u32 level, const Ref<String>& path,
                         const Ref<FileExtentList>& list, u32 depth) {
    if (level == components->size()) return collectExtents(path, list);
    if (depth > MAX_FOLDER_DEPTH) return NOT_FOUND;
    Ref<VolumeDirListing> listing = openListing(path);
    if (!listing) return NOT_FOUND;
    for (u32 i = 0;; ++i) {
        Ref<String> name = listing->entryName(i);
        if (!name) break;
        if (isSelfOrParent(name)) continue;
        if (!matchWildcard(name, components->get(level), false)) continue;
        u32 r = walk(components, level + 1, child(path, name), list, depth + 1);
        // The first branch that fails ends the whole search with its code.
        if (r != OK) return r;
    }
    // A pattern that matches nothing is still a success, with nothing added.
    return OK;
}

NTFSVolumeInfo::NTFSVolumeInfo(const Ref<FileSys>& fs, u32 blockSize) : fs(fs), blockSize(blockSize ? blockSize : 512) {
    u32 h = fs->openPath(nullptr, FileSys::KIND_VOLUME, false);
    capacityBytes = fs->capacity(h);
    fs->close(h);
}

Ref<String> NTFSVolumeInfo::label() {
    Ref<String> l = fs->volumeLabel();
    return l ? l : String::create("");
}

u64 NTFSVolumeInfo::freeSectors() {
    u32 h = fs->openPath(nullptr, FileSys::KIND_VOLUME, false);
    u64 used = fs->size(h);
    fs->close(h);
    // Counted in units of 512 bytes whatever the block size: 524288 free bytes give 1024. A used
    // size at or above the capacity gives 0 rather than a wrapped difference.
    return used < capacityBytes ? (capacityBytes - used) >> 9 : 0;
}

bool NTFSVolumeInfo::fileExists(const Ref<String>& path) {
    if (!path) return false;
    u32 h = fs->openPath(path, FileSys::KIND_FILE, false);
    if (!h) return false;
    fs->close(h);
    return true;
}

u32 NTFSVolumeInfo::fileExtents(u32 handle, const Ref<FileExtentList>& list) {
    Ref<ExtentIter> it = fs->extents(handle);
    if (!it) return NO_EXTENTS;
    while (it->next(0)) {
        u64 first = it->diskOffset() / blockSize;
        // A partial last block counts as a whole one: with 512-byte blocks, 5000 bytes take 10.
        u64 count = it->length() / blockSize + (it->length() % blockSize ? 1 : 0);
        list->add(FileExtent{first, count});
    }
    return OK;
}

u32 NTFSVolumeInfo::collectExtents(const Ref<String>& path, const Ref<FileExtentList>& list) {
    return collect(path, list, 0);
}

// Tries the path as a file first and as a folder only when that fails, then collects the folder's
// entries recursively. Depth counts from 0 here, apart from the walk's own.
u32 NTFSVolumeInfo::collect(const Ref<String>& path, const Ref<FileExtentList>& list, u32 depth) {
    if (u32 h = fs->openPath(path, FileSys::KIND_FILE, false)) {
        u32 r = fileExtents(h, list);
        fs->close(h);
        return r;
    }
    if (depth > MAX_FOLDER_DEPTH) return NOT_FOUND;
    u32 d = fs->openPath(path, FileSys::KIND_DIRECTORY, false);
    if (!d) return NOT_FOUND;
    u32 r = OK;
    // An error ends the loop through its condition instead of a return, so the folder handle is
    // still closed below.
    for (u32 i = 0; r == OK && i < fs->entryCount(d); ++i) {
        Ref<ItemInfo> item = fs->entry(d, i);
        if (!item || isSelfOrParent(item->name())) continue;
        r = collect(child(path, item->name()), list, depth + 1);
    }
    fs->close(d);
    return r;
}

Ref<VolumeDirListing> NTFSVolumeInfo::openListing(const Ref<String>& path) {
    // The walk names the root by an empty path, which is opened here as "/". The listing then
    // takes over the handle.
    u32 h = fs->openPath(path->isEmpty() ? String::create("/") : path, FileSys::KIND_DIRECTORY, false);
    if (!h) return nullptr;
    return Ref<VolumeDirListing>(new NTFSListing(fs, h));
}

Ref<String> AnalyzerVolumeInfo::label() {
    Ref<String> l = analyzer ? analyzer->getLabel() : nullptr;
    return l ? l : String::create("");
}

Ref<String> AnalyzerVolumeInfo::fsName() { return fileSystemTypeName(analyzer ? analyzer->getType() : -1); }

FATVolumeInfo::FATVolumeInfo(const Ref<FATFileSystem>& fat) : AnalyzerVolumeInfo(fat), fat(fat) {}

namespace {
Ref<String> fatPath(const Ref<String>& path) {
    if (path->length() > 0 && path->charAt(0) == '/') return path->substring(1);
    return path;
}
}

u32 FATVolumeInfo::collectExtents(const Ref<String>& path, const Ref<FileExtentList>& list) {
    return collect(fatPath(path), list, 0);
}

u32 FATVolumeInfo::collect(const Ref<String>& path, const Ref<FileExtentList>& list, u32 depth) {
    // An empty path is the root folder, so it is not tried as a file.
    if (!path->isEmpty()) {
        if (Ref<FATStreamAccess> file = fat->openFile(path, 1)) {
            u64 spc = fat->getSectorsPerCluster();
            u64 data = fat->getFirstDataSector();
            for (const ClusterRun& run : file->runs()) {
                // Data clusters are numbered from 2, so lower numbers have no place in the data
                // area.
                if (run.lcn < 2) continue;
                // With 8 sectors a cluster, a run of 3 clusters from cluster 5 starts 24 sectors
                // into the data area and is 24 long.
                list->add(FileExtent{data + (run.lcn - 2) * spc, run.length * spc});
            }
            return OK;
        }
    }
    if (depth > MAX_FOLDER_DEPTH) return NOT_FOUND;
    Ref<FATDirListing> dir = fat->openDirectory(path, 1);
    if (!dir) return NOT_FOUND;
    FATEntryInfo info;
    for (u32 i = 0; dir->getItem(i, &info); ++i) {
        if (isSelfOrParent(info.name)) continue;
        // No slash is put before a name in the root, which keeps paths in the form fatPath
        // produces.
        Ref<String> next = path->isEmpty() ? info.name : String::create(path->str() + "/" + info.name->str());
        u32 r = collect(next, list, depth + 1);
        if (r != OK) return r;
    }
    return OK;
}

Ref<VolumeDirListing> FATVolumeInfo::openListing(const Ref<String>& path) {
    Ref<FATDirListing> dir = fat->openDirectory(fatPath(path), 1);
    if (!dir) return nullptr;
    return Ref<VolumeDirListing>(new FATListing(dir));
}

Ref<VolumeInfo> VolumeInfo::createFromDevice(const Ref<BlockDev>& volume) {
    if (!volume) return nullptr;
    if (Ref<FileSys> fs = NTFileSystem::create(volume, false)) {
        // A volume marked dirty gets an object that carries only the type name, not the mounted
        // file system.
        if (fs->isDirty()) return Ref<VolumeInfo>(new DirtyVolumeInfo(String::create("NTFS")));
        return Ref<VolumeInfo>(new NTFSVolumeInfo(fs, volume->blockSize()));
    }
    if (Ref<FATFileSystem> fat = FATFileSystem::checkMount(volume)) return Ref<VolumeInfo>(new FATVolumeInfo(fat));
    return Ref<VolumeInfo>(new AnalyzerVolumeInfo(FSAnalyzer::detect(volume)));
}

// Runs the recognition as a job so that the wait for it can be limited. Null means that the view
// or the job could not be made, that the time ran out, or that the recognition itself gave null.
Ref<VolumeInfo> createVolumeInfoWithin(const Ref<BlockDev>& volume, u32 timeoutMs) {
    Ref<RangeBlockDev> view = createRangeBlockDev(volume, false, 0, ALL_ONES64);
    if (!view) return nullptr;
    // The job takes the address of its argument, so the view must sit in a variable of exactly the
    // type that make expects.
    Ref<BlockDev> device = view;
    Ref<VolumeInfoMaker> holder(new VolumeInfoMaker());
    auto job =
        RunOnce<VolumeInfoMaker, Ref<VolumeInfo>, Ref<BlockDev>>::create(holder, &VolumeInfoMaker::make, &device);
    if (!job) return nullptr;
    if (!job->wait(timeoutMs)) {
        logAt(LOG_WARNING)->str("Creation of VolumeInfo probably failed").endl();
        return nullptr;
    }
    return job->getResult();
}

Ref<VolumeInfo> VolumeInfo::create(const Ref<BlockDev>& volume) {
    logToLeanCopyFile(0x80000);
    return createVolumeInfoWithin(volume, CREATE_TIMEOUT_MS);
}
