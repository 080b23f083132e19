/*
 * Keeps the two copies of a name in step: the $FILE_NAME attribute in the item's record and the
 * entry in the directory's index tree. linkItem and unlinkItem take snapshots, edit the records
 * and the tree in memory, put the index into the directory with putIndex, and only then write.
 * factsOf gathers the times, flags and sizes that new names and refreshEntries repeat from the
 * item. touchTimes and setFileFlag change the record without saving it, which is left to the
 * caller.
 */
#include "NameOps.h"
#include "NtfsLog.h"
#include "NtfsTime.h"
#include "platform/system/Mem.h"

// Marks a directory in the flags that names repeat. factsOf sets it from the record itself, since
// it keeps only the low 16 bits of the stored attributes.
static constexpr u32 DIRECTORY_FLAG = 0x10000000u;

std::vector<u8> newStandardInformation(u16 id) {
    // A value of 72 bytes right behind the header.
    std::vector<u8> a =
        AttributeHeader::makeResident(ATTR_STANDARD_INFORMATION, nullptr, id, AttributeHeader::RESIDENT_SIZE, 72);
    u64 now = ntfsNow();
    for (u32 i = 0; i < 4; i++) putLE64(&a[AttributeHeader::RESIDENT_SIZE + 8 * i], now);
    return a;
}

// Returns a copy of the whole attribute, header included, which callers edit and hand back through
// putAttr. It is empty when the attribute is missing, not resident, or too short to reach the end
// of the flags at 0x20 to 0x23.
static std::vector<u8> stdInfoOf(FileRecord& r) {
    AttrView si = r.findOwn(ATTR_STANDARD_INFORMATION, 0);
    if (!si.valid() || si.nonResident() || si.valueLength() < 0x24) return {};
    return std::vector<u8>(si.p, si.p + si.len);
}

void touchTimes(FileRecord& r, bool all) {
    std::vector<u8> a = stdInfoOf(r);
    if (a.empty()) return;
    // The value's place is read from the header, because an attribute already on disk need not
    // have it right behind the header as new ones do.
    u8* v = a.data() + getLE16(&a[AttributeHeader::VALUE_OFFSET]);
    u64 now = ntfsNow();
    // Slot 0 is the creation time, which an ordinary change leaves alone.
    for (u32 i = all ? 0 : 1; i < 4; i++) putLE64(v + 8 * i, now);
    r.putAttr(a);
}

void setFileFlag(FileRecord& r, u32 flag) {
    std::vector<u8> a = stdInfoOf(r);
    if (a.empty()) return;
    u8* v = a.data() + getLE16(&a[AttributeHeader::VALUE_OFFSET]);
    putLE32(v + 0x20, getLE32(v + 0x20) | flag);
    r.putAttr(a);
}

// What the item's index entries and names repeat of it.
static IndexEntryInfo factsOf(FileRecord& r) {
    IndexEntryInfo i;
    std::vector<u8> a = stdInfoOf(r);
    if (!a.empty()) {
        const u8* v = a.data() + getLE16(&a[AttributeHeader::VALUE_OFFSET]);
        i.creationTime = getLE64(v);
        i.modificationTime = getLE64(v + 8);
        i.mftChangeTime = getLE64(v + 16);
        i.accessTime = getLE64(v + 24);
        i.flags = getLE32(v + 0x20) & 0xFFFF;
    }
    if (r.isDirectory()) {
        i.flags |= DIRECTORY_FLAG;
    } else {
        // The sizes come from the unnamed data stream only; named streams do not count.
        AttrView d = r.findOwn(ATTR_DATA, 0, "");
        if (d.valid()) {
            i.dataSize = d.nonResident() ? d.dataSize() : d.valueLength();
            // A resident value counts as allocated in steps of 8 bytes: a length of 13 gives 20 &
            // ~7 = 16.
            i.allocatedSize = d.nonResident() ? d.allocatedSize() : (d.valueLength() + 7) & ~7u;
        }
    }
    i.record = r.number();
    i.sequence = r.sequence();
    return i;
}

static std::vector<u8> fileNameAttr(const IndexEntryInfo& f, u16 id) {
    u32 n = u32(f.units.size());
    // The fixed part takes 66 bytes (0x42) and each unit two more, so a name of 5 units needs 76.
    u32 valueLen = 66 + 2 * n;
    std::vector<u8> a =
        AttributeHeader::makeResident(ATTR_FILE_NAME, nullptr, id, AttributeHeader::RESIDENT_SIZE, valueLen);
    a[AttributeHeader::INDEXED] = 1;
    putFileNameValue(&a[AttributeHeader::RESIDENT_SIZE], f, f.units);
    return a;
}

static NameUnits nameOf(const AttrView& fn) {
    const u8* v = fn.value();
    // The stored length is capped by the room in the value: 70 bytes hold at most (70 - 66) / 2 =
    // 2 units. Callers first check for at least 0x42 bytes, as a shorter value would wrap the
    // subtraction.
    u32 n = std::min<u32>(v[0x40], (fn.valueLength() - 0x42) / 2);
    return unitsAt(v + 0x42, n);
}

bool linkItem(NTDirectory& dir, FileRecord& item, const Ref<String>& name) {
    Ref<IndexTree> tree = dir.indexTree();
    Ref<FileRecord> drec = dir.fileRecord();
    IndexEntryInfo f = factsOf(item);
    if (!tree || !drec || !unitsOfString(name, f.units)) return false;
    f.name = name;
    f.parentRecord = drec->number();
    f.parentSequence = drec->sequence();
    f.nameSpace = 0;
    std::vector<u8> itemBefore = item.snapshot(), dirBefore = drec->snapshot();
    if (!item.appendAttr(fileNameAttr(f, item.takeAttrId()))) {
        item.restore(itemBefore);
        ntfsLog().str("record ").num(item.number()).str(" has no room for another name").endl();
        return false;
    }
    item.setLinkCount(u16(item.linkCount() + 1));
    // This path calls no rollback, so it relies on a failed insert leaving the tree as it was. The
    // directory's record needs no restoring before putIndex has run.
    if (!tree->insert(f, dir.rootLimit())) {
        item.restore(itemBefore);
        return false;
    }
    if (!dir.putIndex()) {
        tree->rollback();
        item.restore(itemBefore);
        drec->restore(dirBefore);
        ntfsLog().str("directory record ").num(drec->number()).str(" has no room for its index").endl();
        return false;
    }
    // The index is written first, and the item's record only when that worked. commit follows
    // either way, so false from here on means a failed write, not a change taken back.
    bool ok = dir.saveIndex() && item.save();
    tree->commit();
    return ok;
}

bool unlinkItem(NTDirectory& dir, FileRecord& item, const NameUnits& name) {
    Ref<IndexTree> tree = dir.indexTree();
    Ref<FileRecord> drec = dir.fileRecord();
    if (!tree || !drec) return false;
    std::vector<u8> itemBefore = item.snapshot(), dirBefore = drec->snapshot();
    // The record's names under this directory: the one named and, when that
    // is a long name, its short partner.
    u32 removed = 0;
    NameUnits partner;
    bool wasLong = false;
    for (u32 n = 0;; n++) {
        AttrView fn = item.findOwn(ATTR_FILE_NAME, n);
        if (!fn.valid()) break;
        if (fn.nonResident() || fn.valueLength() < 0x42) continue;
        // An item can have names in several directories, and the same name in two of them, so
        // parent and units must both match. The cast drops the upper half of the parent reference,
        // which holds its sequence number.
        if (u32(getLE64(fn.value())) != drec->number() || nameOf(fn) != name) continue;
        // Name space 1 is a long name with a separate short one, which has name space 2. It is
        // read before removeAttr takes away the attribute that fn views.
        wasLong = fn.value()[0x41] == 1;
        item.removeAttr(ATTR_FILE_NAME, n);
        removed++;
        break;
    }
    if (removed == 0) return false;
    if (wasLong) {
        // The search starts again at 0, since the removal may have shifted the positions of the
        // remaining names.
        for (u32 n = 0;; n++) {
            AttrView fn = item.findOwn(ATTR_FILE_NAME, n);
            if (!fn.valid()) break;
            if (fn.nonResident() || fn.valueLength() < 0x42 || fn.value()[0x41] != 2) continue;
            if (u32(getLE64(fn.value())) != drec->number()) continue;
            partner = nameOf(fn);
            item.removeAttr(ATTR_FILE_NAME, n);
            removed++;
            break;
        }
    }
    // A stored count lower than the number of names removed ends at 0 instead of wrapping to a
    // large value.
    item.setLinkCount(u16(item.linkCount() > removed ? item.linkCount() - removed : 0));
    bool ok = tree->remove(name, dir.rootLimit());
    if (ok && !partner.empty()) {
        // Both names go as one change.
        tree->commit();
        ok = tree->remove(partner, dir.rootLimit());
    }
    if (!ok || !dir.putIndex()) {
        tree->rollback();
        item.restore(itemBefore);
        drec->restore(dirBefore);
        return false;
    }
    ok = dir.saveIndex() && item.save();
    tree->commit();
    return ok;
}

bool refreshEntries(const Ref<DevAdapter>& device, const Ref<MFTLoader>& loader, FileRecord& item) {
    IndexEntryInfo f = factsOf(item);
    bool ok = true;
    for (u32 n = 0; n < item.linkCount(); n++) {
        AttrView fn = item.findOwn(ATTR_FILE_NAME, n);
        if (!fn.valid()) break;
        if (fn.nonResident() || fn.valueLength() < 0x42) continue;
        // Each name can lie in a different directory, so the parent is opened anew for every one.
        // One without an index tree is skipped and does not make the result false.
        Ref<NTDirectory> parent = NTDirectory::open(u32(getLE64(fn.value())), device, loader);
        if (!parent->indexTree()) continue;
        f.units = nameOf(fn);
        if (f.units.empty() || !parent->indexTree()->updateEntry(f)) continue;
        // ok stands last, so an earlier failure does not keep the remaining directories from being
        // written, yet still makes the result false.
        ok = parent->putIndex() && parent->saveIndex() && ok;
    }
    return ok;
}
