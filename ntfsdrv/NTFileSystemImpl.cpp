#include "NTFileSystemImpl.h"
#include "NtfsLog.h"
#include "NtfsTime.h"
#include "platform/textio/StdIO.h"

static constexpr u32 ROOT_RECORD = 5;

template <class Device>
static Ref<FileSys> mountOn(const Ref<Device>& device, bool writable) {
    if (!device) return nullptr;
    StdIO::out()->str("NTFilesystem create ").str(device->vendor()).chr(' ').str(device->controller()).chr(' ')
        .str(device->device()).chr(' ').str(device->lun()).endl();
    Ref<DevAdapter> adapter(new DevAdapter(device, writable));
    Ref<NTFileSystemImpl> fs(new NTFileSystemImpl(adapter));
    if (!fs->mount()) return nullptr;
    return Ref<FileSys>(fs.get());
}

Ref<FileSys> NTFileSystem::create(const Ref<BlockDevice>& device, bool writable) {
    return mountOn(device, writable);
}

Ref<FileSys> NTFileSystem::create(const Ref<BlockDev>& device, bool writable) {
    return mountOn(device, writable);
}

NTFileSystemImpl::NTFileSystemImpl(const Ref<DevAdapter>& d) : device(d) { mountStep(); }

void NTFileSystemImpl::mountStep() {
    volume = NTVolume::create(device);
    mounted = true;
}

bool NTFileSystemImpl::mount() {
    if (!mounted) mountStep();
    return volume && volume->check();
}

Ref<NTDirectory> NTFileSystemImpl::openDirectory(u32 record) { return NTDirectory::open(record, device, loader()); }

Ref<NTDirectory> NTFileSystemImpl::directoryOf(HandleEntry& e) {
    if (!e.directory) e.directory = openDirectory(e.record);
    return e.directory;
}

Ref<NTFile> NTFileSystemImpl::fileOf(HandleEntry& e) {
    if (!e.file) e.file = NTFile::open(e.record, loader());
    return e.file;
}

u32 NTFileSystemImpl::openPath(const Ref<String>& given, u32 mode, bool forWrite) {
    if (mode == KIND_VOLUME) return VOLUME;
    if (!given) return 0;
    Ref<String> path = given;
    if (path->length() > 1 && path->charAt(path->length() - 1) == '/') path = path->substring(0, path->length() - 1);
    if (path->length() > 1 && path->charAt(1) == '/') path = path->substring(1);

    HandleEntry e;
    if (path->length() <= 1) {
        e.kind = KIND_DIRECTORY;
        e.name = String::create("/");
        e.path = String::create("/");
        e.record = ROOT_RECORD;
    } else {
        if (path->indexOf('/') == ALL_ONES32) return 0;
        u32 record = ROOT_RECORD;
        LookupResult found;
        // A path names at most as many components as it has characters.
        for (u32 steps = 0; path->indexOf('/') != ALL_ONES32 && steps <= given->length(); steps++) {
            path = path->substring(1);
            u32 slash = path->indexOf('/');
            Ref<String> component = path->substring(0, slash);
            path = slash == ALL_ONES32 ? String::create("") : path->substring(slash);
            // An empty component ("a//b") names nothing.
            if (component->isEmpty()) return 0;
            Ref<NTDirectory> dir = openDirectory(record);
            found = dir->lookup(component);
            if (!found.found() || !found.name->equals(component)) return 0;
            record = found.record;
        }
        if (!found.found() || found.kind != mode) return 0;
        e.kind = found.kind;
        e.name = found.name;
        e.path = given;
        e.size = found.size;
        e.parentRecord = found.parentRecord;
        e.record = found.record;
    }
    u32 h = handles.registerEntry(e);
    if (h == 0) return 0;
    HandleEntry* x = handles.find(h);
    if (x->kind == KIND_DIRECTORY || forWrite) x->writeMark = true;
    else x->openCount++;
    return h;
}

u32 NTFileSystemImpl::kind(u32 handle) {
    if (handle == VOLUME) return KIND_VOLUME;
    HandleEntry* e = handles.find(handle);
    return e ? e->kind : 0;
}

bool NTFileSystemImpl::flush(u32 handle) {
    if (handle != VOLUME) return false;
    if (volume) volume->flush();
    return true;
}

void NTFileSystemImpl::close(u32 handle) {
    if (handle == VOLUME) return;
    HandleEntry* e = handles.find(handle);
    if (!e) return;
    // Files change only through the write path, which brings their directory
    // entries up to date itself; here the cached objects just go.
    e->directory = nullptr;
    e->file = nullptr;
    e->writeMark = false;
    if (e->openCount > 0) e->openCount--;
    e->stamp = handles.nextTick();
}

u64 NTFileSystemImpl::capacity(u32 handle) {
    if (handle != VOLUME || !volume) return 0;
    return u64(volume->clusterSize()) * volume->clusterCount();
}

u32 NTFileSystemImpl::setAttribute(u32 handle, const Ref<String>& name, const void*, u32) {
    if (!name || (!name->equals("system") && !name->equals("hidden"))) return NOT_OFFERED;
    if (!handles.find(handle)) return NOT_OPEN;
    // Records are not changed by this driver yet.
    return 1;
}

u32 NTFileSystemImpl::read(u32 handle, void* buffer, u64 position, u32 count) {
    HandleEntry* e = handles.find(handle);
    if (!e || e->kind != KIND_FILE || !buffer) return 0;
    Ref<NTFile> f = fileOf(*e);
    if (!f || !f->hasData()) return 0;
    return u32(f->read(position, count, buffer));
}

u32 NTFileSystemImpl::write(u32, const void*, u64, u32) { return 0; }

u64 NTFileSystemImpl::size(u32 handle) {
    if (handle == VOLUME) return volume ? volume->usedBytes() : 0;
    HandleEntry* e = handles.find(handle);
    return e ? e->size : 0;
}

u64 NTFileSystemImpl::setSize(u32, u64) { return 0; }
u32 NTFileSystemImpl::remove(u32, const Ref<String>&) { return 0; }
u32 NTFileSystemImpl::createPath(u32, const Ref<String>&, u32) { return 0; }
u32 NTFileSystemImpl::move(u32, const Ref<String>&, u32) { return 0; }

u32 NTFileSystemImpl::childHandle(u32 directory, const Ref<String>& name) {
    HandleEntry* d = handles.find(directory);
    if (!d || !name || name->isEmpty()) return 0;
    LookupResult found = openDirectory(d->record)->lookup(name);
    if (!found.found() || !found.name->equals(name)) return 0;
    HandleEntry* child = handles.findRecord(found.record);
    return child ? child->handle : 0;
}

u32 NTFileSystemImpl::entryCount(u32 directory) {
    HandleEntry* d = handles.find(directory);
    if (!d || d->kind != KIND_DIRECTORY) return 0;
    return directoryOf(*d)->entryCount();
}

Ref<ItemInfo> NTFileSystemImpl::entry(u32 directory, u32 index) {
    HandleEntry* d = handles.find(directory);
    if (!d || d->kind != KIND_DIRECTORY) return nullptr;
    return directoryOf(*d)->entryAt(index);
}

Ref<ItemInfo> NTFileSystemImpl::itemInfo(u32 handle) {
    HandleEntry* e = handles.find(handle);
    if (!e) return nullptr;
    if (e->record == ROOT_RECORD) {
        // The root has no entry of its own: its times come from its record.
        u64 created, modified, accessed;
        directoryOf(*e)->standardTimes(created, modified, accessed);
        return ItemInfo::create(e->name, KIND_DIRECTORY, 0, ntfsToPacked(modified), ntfsToPacked(accessed),
                                ntfsToPacked(created));
    }
    HandleEntry* parent = handles.findRecord(e->parentRecord);
    Ref<NTDirectory> dir = parent && parent->directory ? parent->directory : openDirectory(e->parentRecord);
    LookupResult found = dir->lookup(e->name);
    if (!found.found()) return nullptr;
    return ItemInfo::create(found.name, found.kind, found.size, ntfsToPacked(found.modificationTime),
                            ntfsToPacked(found.accessTime), ntfsToPacked(found.creationTime));
}

Ref<ExtentIter> NTFileSystemImpl::extents(u32 handle) {
    HandleEntry* e = handles.find(handle);
    if (!e || e->kind != KIND_FILE) return nullptr;
    Ref<NTFile> f = fileOf(*e);
    if (!f) return nullptr;
    return NTExtentIter::create(f->runList(), f->clusterSize());
}

bool NTFileSystemImpl::isDirty() {
    if (volume) volume->check();
    return volume && volume->isDirty();
}

Ref<String> NTFileSystemImpl::volumeLabel() {
    Ref<MFTLoader> l = loader();
    return l ? l->volumeLabel() : String::create("");
}
