/*
 * Serves the platform's file calls on an NTFS volume through numbered handles. Opening a path
 * walks it from the root record down and registers an entry, which later calls find by its handle
 * and which loads its directory or file object on first use. Calls that create, remove or move
 * names work on freshly opened directories and then drop the cached ones, so that later listings
 * read the new index. Mounting has to succeed first, because these calls rely on the volume's
 * loader. Failed lookups and changes come back as 0 or null, but setAttribute() returns 0 for
 * success.
 */
#include "NTFileSystemImpl.h"
#include "NameOps.h"
#include "NtfsLog.h"
#include "NtfsTime.h"
#include "platform/system/Mem.h"

static constexpr u32 ROOT_RECORD = 5;

Ref<FileSys> NTFileSystem::create(const Ref<BlockDev>& device, bool writable) {
    if (!device) return nullptr;
    ntfsLog()
        .str("mounting ")
        .str(device->vendor())
        .chr(' ')
        .str(device->controller())
        .chr(' ')
        .str(device->device())
        .chr(' ')
        .str(device->lun())
        .endl();
    Ref<DevAdapter> adapter(new DevAdapter(device, writable));
    Ref<NTFileSystemImpl> fs(new NTFileSystemImpl(adapter));
    if (!fs->mount()) return nullptr;
    return Ref<FileSys>(fs.get());
}

NTFileSystemImpl::NTFileSystemImpl(const Ref<DevAdapter>& d) : device(d) { mountStep(); }

void NTFileSystemImpl::mountStep() {
    // The mounted flag records only that the attempt was made; volume may still be null, which
    // mount() tests.
    volume = NTVolume::create(device);
    mounted = true;
}

bool NTFileSystemImpl::mount() {
    if (!mounted) mountStep();
    if (!volume || !volume->check()) return false;
    // A read-only mount skips both tests, since neither matters when nothing is written. They run
    // after check() because they need the loaded volume.
    return !device->isWritable() || (!hibernated() && loader()->canGrowMft());
}

// Windows resumes a hibernated system over whatever was written meanwhile.
bool NTFileSystemImpl::hibernated() {
    LookupResult found = openDirectory(ROOT_RECORD)->lookup(String::create("hiberfil.sys"));
    if (!found.found() || found.kind != KIND_FILE) return false;
    Ref<NTFile> f = NTFile::open(found.record, loader());
    // A missing or shorter file, or one with other first bytes, counts as not hibernated.
    u8 magic[4] = {};
    if (!f || f->read(0, 4, magic) != 4) return false;
    for (const char* m : {"hibr", "HIBR", "rstr", "RSTR"})
        if (Mem::compare(magic, m, 4) == 0) {
            ntfsLog().str("hibernated volume: not mounted writable").endl();
            return true;
        }
    return false;
}

Ref<NTDirectory> NTFileSystemImpl::openDirectory(u32 record) { return NTDirectory::open(record, device, loader()); }

Ref<NTDirectory> NTFileSystemImpl::directoryOf(HandleEntry& e) {
    // Kept with the handle until close() or a change of the directory clears it, so that a listing
    // does not load the index again for each entry.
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
    // These two steps turn "/a/" and "//a" into "/a"; a lone "/" stays as it is.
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
        // For "/a/b" the first round looks up "a" in the root and leaves "/b"; the second looks up
        // "b" in the record of "a" and leaves nothing, which ends the loop.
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
            if (!found.found()) return 0;
            record = found.record;
        }
        // Asking for a file where a directory lies, or the reverse, fails just as a missing name
        // does.
        if (!found.found() || found.kind != mode) return 0;
        e.kind = found.kind;
        // The name takes the case stored on the volume, while path keeps the caller's spelling.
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
    return volume && volume->flush();
}

void NTFileSystemImpl::close(u32 handle) {
    if (handle == VOLUME) return;
    HandleEntry* e = handles.find(handle);
    if (!e) return;
    // Hands the freshly read record to refreshEntries(), so this has to come before the file
    // object is dropped. A handle that never loaded its file has nothing to hand over.
    if (e->writeMark && e->file && device->isWritable() && e->file->refresh())
        refreshEntries(device, loader(), *e->file->fileRecord());
    e->directory = nullptr;
    e->file = nullptr;
    e->writeMark = false;
    if (e->openCount > 0) e->openCount--;
    e->stamp = handles.nextTick();
}

u64 NTFileSystemImpl::capacity(u32 handle) {
    if (handle != VOLUME || !volume) return 0;
    // Widened before multiplying, as 2^20 clusters of 4096 bytes already exceed 32 bits.
    return u64(volume->clusterSize()) * volume->clusterCount();
}

u32 NTFileSystemImpl::setAttribute(u32 handle, const Ref<String>& name, const void* value, u32) {
    if (!name || (!name->equals("system") && !name->equals("hidden"))) return NOT_OFFERED;
    HandleEntry* e = handles.find(handle);
    if (!e) return NOT_OPEN;
    Ref<FileRecord> r = FileRecord::open(loader(), e->record);
    AttrView si = r ? r->findOwn(ATTR_STANDARD_INFORMATION, 0) : AttrView();
    if (!si.valid() || si.nonResident() || si.valueLength() < 0x24 || !value || !device->isWritable()) return 1;
    std::vector<u8> a(si.p, si.p + si.len);
    u8* v = a.data() + si.header.valueOffset;
    u16 bit = name->equals("system") ? 0x4 : 0x2;
    u16 word = getLE16(v + 0x20);
    // Only the first byte of the value counts. Setting "system" on 0x20 gives 0x24 and clearing it
    // gives 0x20 again; the other bits stay.
    word = *static_cast<const u8*>(value) ? u16(word | bit) : u16(word & ~bit);
    putLE16(v + 0x20, word);
    if (!r->putAttr(a) || !r->save()) return 1;
    // The handle's file object holds a record read earlier and would keep the old flags.
    if (e->file) e->file->refresh();
    return 0;
}

u32 NTFileSystemImpl::read(u32 handle, void* buffer, u64 position, u32 count) {
    HandleEntry* e = handles.find(handle);
    if (!e || e->kind != KIND_FILE || !buffer) return 0;
    Ref<NTFile> f = fileOf(*e);
    if (!f || !f->hasData()) return 0;
    return u32(f->read(position, count, buffer));
}

u32 NTFileSystemImpl::write(u32 handle, const void* buffer, u64 position, u32 count) {
    HandleEntry* e = handles.find(handle);
    if (!e || e->kind != KIND_FILE || !buffer || !device->isWritable()) return 0;
    Ref<NTFile> f = fileOf(*e);
    if (!f || !f->hasData()) return 0;
    return u32(f->write(position, count, buffer));
}

u64 NTFileSystemImpl::size(u32 handle) {
    if (handle == VOLUME) return volume ? volume->usedBytes() : 0;
    HandleEntry* e = handles.find(handle);
    return e ? e->size : 0;
}

u64 NTFileSystemImpl::setSize(u32 handle, u64 size) {
    HandleEntry* e = handles.find(handle);
    if (!e || e->kind != KIND_FILE || !device->isWritable()) return 0;
    Ref<NTFile> f = fileOf(*e);
    if (!f || !f->hasData()) return 0;
    u64 reached = f->setSize(size);
    // The size kept in the handle, which size() reports, changes only when the full size was
    // reached.
    if (reached == size) e->size = size;
    // All 64 bits: cut to 32 a size of 4 GiB would read as a failure.
    return reached;
}

// A name must also map to UTF-16 units (at most 255 of them).
static bool validName(const Ref<String>& name) {
    NameUnits units;
    if (!unitsOfString(name, units)) return false;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be refused
    // as control characters.
    for (u32 i = 0; i < name->length(); i++)
        if (String::create("/\\:*?\"|<>")->indexOf(name->charAt(i)) != ALL_ONES32 || u8(name->charAt(i)) < 0x20)
            return false;
    return true;
}

void NTFileSystemImpl::forget(u32 record) {
    // A directory object loaded before a change would go on listing the old entries. Every slot is
    // looked at, because more than one handle may stand for the record.
    for (u32 i = 0; i < handles.size(); i++) {
        HandleEntry* x = handles.at(i);
        if (x && x->record == record) x->directory = nullptr;
    }
}

u32 NTFileSystemImpl::createPath(u32 directory, const Ref<String>& name, u32 kind) {
    HandleEntry* d = handles.find(directory);
    if (!d || d->kind != KIND_DIRECTORY || !validName(name) || !device->isWritable()) return 0;
    if (kind != KIND_FILE && kind != KIND_DIRECTORY) return 0;
    // Opened anew instead of through directoryOf(), so that the change does not start from an
    // index loaded earlier.
    Ref<NTDirectory> dir = openDirectory(d->record);
    // Names that differ only in case count as taken, so "A.txt" blocks "a.txt".
    if (!dir->indexTree() || dir->indexTree()->holdsIgnoringCase(name)) return 0;
    Ref<FileRecord> item;
    if (kind == KIND_FILE) {
        Ref<NTFile> f = NTFile::createNew(loader());
        if (f) item = f->fileRecord();
    } else {
        Ref<NTDirectory> nd = NTDirectory::createNew(device, loader());
        if (nd) item = nd->fileRecord();
    }
    if (!item) return 0;
    // The new record is already saved at this point, so a failed link has to remove it, or it
    // would stay in use without a name.
    if (!linkItem(*dir, *item, name)) {
        // The record that got no name goes again.
        item->setLinkCount(0);
        item->removeRecord();
        return 0;
    }
    forget(d->record);
    return 1;
}

// True when the directory lies in the subtree of the record (or is it).
static bool insideOf(const Ref<MFTLoader>& l, u32 dirRecord, u32 record) {
    // Climbs from the directory to its parent through each record's $FILE_NAME. Whatever cannot be
    // read counts as inside, so that move() refuses when in doubt; the step limit ends a climb
    // through parents that form a ring.
    u32 at = dirRecord;
    for (u32 steps = 0; steps < 1024; steps++) {
        if (at == record) return true;
        if (at == ROOT_RECORD) return false;
        Ref<FileRecord> r = FileRecord::open(l, at);
        if (!r) return true;
        AttrView fn = r->findOwn(ATTR_FILE_NAME, 0);
        if (!fn.valid() || fn.nonResident() || fn.valueLength() < 8) return true;
        // The top 16 bits of a file reference are its sequence number and must not reach the
        // record number: 0x0003000000000040 gives record 0x40.
        at = u32(getLE64(fn.value()));
    }
    return true;
}

u32 NTFileSystemImpl::remove(u32 directory, const Ref<String>& name) {
    HandleEntry* d = handles.find(directory);
    if (!d || !name || name->isEmpty() || !device->isWritable()) return 0;
    Ref<NTDirectory> dir = openDirectory(d->record);
    LookupResult found = dir->lookup(name);
    if (!found.found()) return 0;
    Ref<FileRecord> item = FileRecord::open(loader(), found.record);
    if (!item || item->hasAttributeList()) return 0;
    if (item->isDirectory()) {
        Ref<NTDirectory> sub = openDirectory(found.record);
        // A directory without an index is refused too, since nothing tells whether it is empty.
        if (!sub->indexTree() || sub->entryCount() != 0) {
            ntfsLog().str("directory ").num(found.record).str(" is not empty and stays").endl();
            return 0;
        }
    }
    if (!unlinkItem(*dir, *item, found.units)) return 0;
    forget(d->record);
    // Objects loaded through an open handle would still describe the item with the name just
    // removed.
    HandleEntry* open = handles.findRecord(found.record);
    if (open) {
        open->file = nullptr;
        open->directory = nullptr;
    }
    // Other names still lead to the record, so it has to stay.
    if (item->linkCount() > 0) return 1;
    // The record may go to a new item: no handle of this one may reach it.
    handles.retire(found.record);
    return item->removeRecord() ? 1 : 0;
}

u32 NTFileSystemImpl::move(u32 directory, const Ref<String>& name, u32 itemHandle) {
    HandleEntry* d = handles.find(directory);
    HandleEntry* it = handles.find(itemHandle);
    if (!d || !it || d->kind != KIND_DIRECTORY || !validName(name) || !device->isWritable()) return 0;
    if (it->record == ROOT_RECORD) return 0;
    // A directory moved below itself would be cut off from the root.
    if (it->kind == KIND_DIRECTORY && insideOf(loader(), d->record, it->record)) return 0;
    Ref<NTDirectory> dest = openDirectory(d->record);
    if (!dest->indexTree()) return 0;
    LookupResult clash = dest->lookup(name);
    bool sameItem = clash.found() && clash.record == it->record;
    // Names equal but for case, of other items or of several: taken.
    bool taken = clash.found() || dest->indexTree()->holdsIgnoringCase(name);
    // A taken name passes only for the same item in the same directory under another spelling:
    // "a.txt" to "A.TXT" goes on, while "a.txt" to "a.txt" is refused.
    if (taken && !(sameItem && d->record == it->parentRecord && !name->equalsExact(it->name))) return 0;
    Ref<FileRecord> item = FileRecord::open(loader(), it->record);
    if (!item || item->hasAttributeList()) return 0;
    u32 oldParent = it->parentRecord;
    NameUnits oldName;
    if (!unitsOfString(it->name, oldName)) return 0;
    if (sameItem) {
        // A change of case only: the old name goes first.
        Ref<NTDirectory> src = openDirectory(oldParent);
        if (!unlinkItem(*src, *item, oldName)) return 0;
        // Opened again, because dest was loaded before the old name was removed through src.
        dest = openDirectory(d->record);
        if (!linkItem(*dest, *item, name)) return 0;
    } else {
        // The new name goes in first, so that a failure here leaves before the old one is touched.
        // The source is opened only afterwards, since for a rename within one directory it has to
        // see the new entry.
        if (!linkItem(*dest, *item, name)) return 0;
        Ref<NTDirectory> src = openDirectory(oldParent);
        if (!unlinkItem(*src, *item, oldName)) return 0;
    }
    forget(d->record);
    forget(oldParent);
    it->file = nullptr;
    it->directory = nullptr;
    return 1;
}

u32 NTFileSystemImpl::childHandle(u32 directory, const Ref<String>& name) {
    HandleEntry* d = handles.find(directory);
    if (!d || !name || name->isEmpty()) return 0;
    LookupResult found = openDirectory(d->record)->lookup(name);
    if (!found.found()) return 0;
    // Answers only for items that have a handle; one that exists but was never opened gives 0.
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
    // Uses the index already loaded for the parent's handle when there is one, else opens the
    // directory just for this call.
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
    // Without data the run list is null, and the iterator's next() returns false from the start.
    return NTExtentIter::create(f->runList(), f->clusterSize());
}

bool NTFileSystemImpl::isDirty() {
    // The volume is checked again before its state is asked for; without a volume the answer is
    // false.
    if (volume) volume->check();
    return volume && volume->isDirty();
}

Ref<String> NTFileSystemImpl::volumeLabel() {
    Ref<MFTLoader> l = loader();
    return l ? l->volumeLabel() : String::create("");
}
