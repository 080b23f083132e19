/*
 * Opens a directory's record, builds its name index from the $I30 attributes and answers lookups
 * and listings from it. Changes made to the index tree reach the record through putIndex() and the
 * volume through saveIndex(), in that order. A directory that failed to open has no index, and its
 * lookups and counts come back empty.
 */
#include "NTDirectory.h"
#include "NameOps.h"
#include "NtfsLog.h"
#include "NtfsTime.h"
#include "platform/system/Mem.h"

Ref<ItemInfo> itemFromEntry(const IndexEntryInfo& e) {
    return ItemInfo::create(e.name, e.isDirectory() ? ItemInfo::KIND_DIRECTORY : ItemInfo::KIND_FILE, e.dataSize,
                            ntfsToPacked(e.modificationTime), ntfsToPacked(e.accessTime), ntfsToPacked(e.creationTime));
}

Ref<NTDirectory> NTDirectory::open(u32 record, const Ref<DevAdapter>& device, const Ref<MFTLoader>& loader) {
    Ref<NTDirectory> d(new NTDirectory());
    d->record = record;
    d->device = device;
    d->loader = loader;
    if (!loader) return d;
    d->rec = FileRecord::open(loader, record);
    if (!d->rec) return d;
    AttrView root = d->rec->findAttribute(ATTR_INDEX_ROOT, "$I30", 0);
    if (root.valid()) {
        Ref<AttrStream> allocation;
        // Index blocks outside the root are used only together with the bitmap that tells which of
        // them are in use.
        if (d->rec->findAttribute(ATTR_BITMAP, "$I30", 0).valid())
            allocation = d->rec->openStream(ATTR_INDEX_ALLOCATION, "$I30");
        d->index = IndexTree::create(root, allocation, loader->context());
        if (d->index) {
            d->index->setRecord(d->rec);
            Ref<AttrStream> bits = d->rec->openStream(ATTR_BITMAP, "$I30");
            if (bits && allocation) d->index->setBitmap(BitmapAttr::create(bits, 0));
        }
    }
    if (!d->index && d->rec->isDirectory())
        ntfsLog().str("record ").num(record).str(" holds no directory index").endl();
    AttrView si = d->rec->findAttribute(ATTR_STANDARD_INFORMATION, nullptr, 0);
    // A shorter value leaves stdInfo empty, and standardTimes() then gives zeros.
    if (si.valid() && !si.nonResident() && si.valueLength() >= 0x24)
        d->stdInfo.assign(si.value(), si.value() + si.valueLength());
    return d;
}

LookupResult NTDirectory::lookup(const Ref<String>& name) {
    LookupResult r;
    r.name = String::create("");
    IndexEntryInfo e;
    if (!index || !name || !index->lookup(name, e) || !e.name) return r;
    r.units = e.units;
    r.kind = e.isDirectory() ? ItemInfo::KIND_DIRECTORY : ItemInfo::KIND_FILE;
    r.name = e.name;
    r.size = e.dataSize;
    r.parentRecord = e.parentRecord;
    r.record = e.record;
    r.creationTime = e.creationTime;
    r.accessTime = e.accessTime;
    r.modificationTime = e.modificationTime;
    return r;
}

u32 NTDirectory::entryCount() {
    if (!index) return 0;
    u64 n = index->entryCount();
    // Caps the count, since a plain cast of 2^32 would give 0.
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(n);
}

Ref<ItemInfo> NTDirectory::entryAt(u32 i) {
    IndexEntryInfo e;
    if (!index || !index->entryAt(i, e)) return nullptr;
    return itemFromEntry(e);
}

void NTDirectory::standardTimes(u64& created, u64& modified, u64& accessed) const {
    created = modified = accessed = 0;
    if (stdInfo.size() < 0x20) return;
    created = getLE64(&stdInfo[0x00]);
    modified = getLE64(&stdInfo[0x08]);
    accessed = getLE64(&stdInfo[0x18]);
}

// The directory counts only once both attributes are in the record and it is saved; on a failure
// the record is given back. The result is opened by its number, so it is built the way an existing
// directory is.
Ref<NTDirectory> NTDirectory::createNew(const Ref<DevAdapter>& device, const Ref<MFTLoader>& loader) {
    Ref<FileRecord> r = FileRecord::createNew(loader);
    if (!r) return nullptr;
    std::vector<u8> si = newStandardInformation(r->takeAttrId());
    r->setFlags(0x0003);
    Ref<IndexTree> t = IndexTree::createEmpty(loader->context(), r->takeAttrId());
    if (!r->appendAttr(si) || !r->appendAttr(t->rootAttribute()) || !r->save()) {
        r->removeRecord();
        return nullptr;
    }
    return NTDirectory::open(r->number(), device, loader);
}

u32 NTDirectory::rootLimit() const {
    if (!rec || !index) return 0;
    AttrView root = rec->findOwn(ATTR_INDEX_ROOT, 0, "$I30");
    // Room for the allocation and its bitmap when the index turns large.
    u32 reserve = index->allocationStream() ? 0 : 160;
    // The present root counts as free because the new one replaces it: 200 free bytes and a root
    // of 100 give 140 after the reserve.
    u32 have = rec->freeBytes() + (root.valid() ? root.len : 0);
    return have > reserve ? have - reserve : 0;
}

bool NTDirectory::putIndex() {
    if (!rec || !index) return false;
    // Stops at the first attribute that does not fit, which leaves the earlier ones in the record
    // in memory; saving is left to saveIndex().
    if (!rec->putAttr(index->rootAttribute())) return false;
    if (index->allocationStream()) {
        if (!rec->putAttr(index->allocationStream()->attribute())) return false;
        if (!index->bitmapStream() || !rec->putAttr(index->bitmapStream()->attribute())) return false;
    }
    return true;
}

bool NTDirectory::saveIndex() {
    // The record is saved even when a block could not be written, and the result covers both. An
    // index must exist here, which putIndex() checks.
    bool ok = index->flushBlocks();
    return rec->save() && ok;
}
