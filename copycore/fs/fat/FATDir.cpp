/*
 * Lists, searches and changes FAT directories as rows of 32-byte slots, in which the parts of a
 * long name stand in front of their short entry. FATDirBase holds the common logic and reaches the
 * slots through readEntry and writeEntry; FATRootDir maps these to a fixed range of sectors,
 * FATChainDir to a stream that can grow. FATDirEntry remembers the slot numbers of one item and
 * reads the short entry afresh for its queries and changes. initDirectory writes the first two
 * slots of a new directory.
 */
#include "FATDir.h"
#include <string>
#include "FATStream.h"
#include "copycore/log/Logger.h"
#include "platform/ondisk/FATDirectoryEntry.h"
#include "platform/system/Mem.h"

namespace {

typedef FATDirectoryEntry D;
typedef FATLongNameEntry L;

// Tells whether a slot can be the short entry that closes a long name.
bool isUsableShort(const u8* e) { return !D::isEnd(e) && !D::isDeleted(e) && !D::isVolumeLabel(e); }

// Walks the items of a directory.
struct FATDirCursor {
    FATDir* dir;
    u32 index = 0;
    Ref<String> name;
    u8 entry[D::SIZE] = {};
    u32 itemFirst = 0;
    // For an item with a long name this is the number of name parts, without the short entry; for
    // a plain short entry it is 1.
    u32 itemCount = 1;
    u8 atEnd = 0;

    explicit FATDirCursor(FATDir* d) : dir(d) {}

    // One item, or atEnd.
    void step() {
        // Slots that are no items are skipped by raising index, so the loop ends at an item or at
        // the end of the directory.
        for (;;) {
            itemFirst = 0;
            itemCount = 1;
            name = nullptr;
            u8 e[D::SIZE];
            // A slot that cannot be read ends the walk just like an end mark.
            if (!dir->readEntry(index, e) || D::isEnd(e)) {
                atEnd = 1;
                return;
            }
            // The first byte is enough to skip the entries for the directory itself and its
            // parent, as no other short name starts with a dot.
            if (D::isDeleted(e) || e[D::NAME] == D::DOT) {
                index++;
                continue;
            }
            if (L::opensName(e)) {
                // The parts are stored highest first, so the opening slot's number is also their
                // count, and the short entry lies that many slots further on.
                u32 n = L::partOf(e);
                u8 s[D::SIZE];
                if (n == 0 || !dir->readEntry(index + n, s) || !isUsableShort(s)) {
                    // An orphaned long name: passed over, so that the walk goes on.
                    index++;
                    continue;
                }
                itemCount = n;
                itemFirst = index;
                // The opening slot holds the end of the name; the parts that follow are put in
                // front of it.
                std::string full = entryName(e)->str();
                Mem::copy(s, entry, D::SIZE);
                // The parts carry a checksum of the short name, which shows whether they belong to
                // this entry.
                u8 sum = L::checksum(s + D::NAME);
                index++;
                bool complete = true;
                // With n = 3 the opening slot was part 3, so k = 1 expects part 2 and k = 2
                // expects part 1.
                for (u32 k = 1; k < n; k++) {
                    u8 p[D::SIZE];
                    if (!dir->readEntry(index, p) || !L::isPart(p, n - k, sum)) {
                        complete = false;
                        break;
                    }
                    full = entryName(p)->str() + full;
                    index++;
                }
                name = String::create(full);
                if (complete) index++;  // past the short entry
                return;
            }
            if (D::isVolumeLabel(e)) {
                // Volume labels are not items of a listing.
                index++;
                continue;
            }
            // name stays null for a short entry alone; getItem then builds it from these bytes.
            Mem::copy(e, entry, D::SIZE);
            itemFirst = index;
            itemCount = 1;
            index++;
            return;
        }
    }
};

void stampShortEntry(u8* e, const DateTime& t, bool directory) {
    // Sets the attribute byte as a whole. The cluster and size fields are left as the caller
    // prepared them.
    e[D::ATTRIBUTES] = directory ? D::DIRECTORY : 0x00;
    D::putCreated(e, fatDate(t), fatTime(t));
    D::putAccessed(e, fatDate(t));
    D::putWritten(e, fatDate(t), fatTime(t));
}

}  // namespace

void FATDirBase::freeEntry(u32) { logAt(LOG_WARNING)->str("FATDirBase::freeEntry not implemented!").endl(); }

// Finds room for count consecutive slots and returns the first index, or ALL_ONES32 when it fails.
// Deleted slots are reused when enough of them lie together.
u32 FATDirBase::allocateEntries(u32 count) {
    if (!volume.get()) return ALL_ONES32;
    u8 e[D::SIZE] = {};
    u32 runStart = 0;
    u32 runLength = 0;
    bool lastUsed = false;
    for (u32 index = 0;; index++) {
        // The stored slots ran out before an end mark. The result is the place behind the last
        // used slot, or the start of the free slots before it. Nothing is reserved on this path;
        // the caller's writes have to extend the directory.
        if (!readEntry(index, e)) return lastUsed ? index : runStart;
        if (D::isDeleted(e) || D::isEnd(e)) {
            if (runLength == 0) runStart = index;
            runLength++;
            lastUsed = false;
        } else {
            runLength = 0;
            lastUsed = true;
        }
        // All slots behind an end mark are unused, so the run may go on past it. With a deleted
        // slot 5, the end mark in slot 6 and a count of 3, slots 5 to 7 are taken.
        if (runLength > 0 && (runLength >= count || D::isEnd(e))) break;
        if (index == ALL_ONES32 - 1) return ALL_ONES32;
    }
    // Reserved slots carry nothing of what a deleted entry left there, and
    // a first name byte that marks them neither free nor the end.
    Mem::zero(e, sizeof e);
    e[D::NAME] = 0x01;
    for (u32 i = 0; i < count; i++)
        if (!writeEntry(runStart + i, e)) {
            // Gives back the slots reserved so far, so that a failure does not leave placeholders
            // behind.
            releaseEntries(runStart, i);
            return ALL_ONES32;
        }
    return runStart;
}

void FATDirBase::releaseEntries(u32 first, u32 count) {
    u8 e[D::SIZE] = {};
    // Marked as deleted rather than as the end, which would hide the entries behind them.
    e[D::NAME] = D::DELETED;
    for (u32 i = 0; i < count; i++) writeEntry(first + i, e);
}

// Compares with the short name and with the upper-cased long name, so the name has to be passed in
// upper case to match a long one. Null means not found.
Ref<FATDirEntry> FATDirBase::findEntry(const Ref<String>& name) {
    if (!volume.get() || !name) return nullptr;
    u8 e[D::SIZE];
    u32 index = 0;
    for (;;) {
        if (!readEntry(index, e) || D::isEnd(e)) return nullptr;
        if (L::opensName(e)) {
            u32 n = L::partOf(e);
            u8 s[D::SIZE];
            if (n == 0 || !readEntry(index + n, s) || !isUsableShort(s)) {
                // An orphaned long name: the items after it are still searched.
                index++;
                continue;
            }
            Ref<String> shortName = entryName(s);
            // Taken from the short entry, so parts left over from another item do not join this
            // name.
            u8 sum = L::checksum(s + D::NAME);
            std::string full = entryName(e)->str();
            u32 k = 1;
            for (; k < n; k++) {
                u8 p[D::SIZE];
                if (!readEntry(index + k, p) || !L::isPart(p, n - k, sum)) break;
                full = entryName(p)->str() + full;
            }
            if (shortName->equals(name) || String::create(full)->toUpper()->equals(name))
                return FATDirEntry::create(Ref<FATDir>(this), index);
            // A whole item takes its n parts and the short entry, 3 slots for n = 2. After a part
            // that does not fit, the search goes on at that slot, so an entry there is still
            // found.
            index += k == n ? n + 1 : k;
            continue;
        }
        if (!D::isDeleted(e) && !D::isVolumeLabel(e)) {
            if (entryName(e)->equals(name)) return FATDirEntry::create(Ref<FATDir>(this), index);
        }
        index++;
    }
}

// Reserves the slots first, then writes the short entry into the last one and the name parts in
// front of it. Each later failure gives the whole run back.
Ref<FATDirEntry> FATDirBase::createEntry(const Ref<String>& name, bool isDirectory) {
    Ref<FATFileSystem> vol = volume.get();
    if (!vol || !name || name->isEmpty()) return nullptr;
    std::u16string units = longNameUnits(name);
    if (units.size() > L::MAX_UNITS) {
        logAt(LOG_WARNING)->str("Name too long: ").str(name).endl();
        return nullptr;
    }
    Ref<String> shortName = makeShortName(name);
    if (!shortName) return nullptr;
    // Rounded up: at 13 units per part, a name of 14 units needs two. An empty name was refused
    // above, so there is at least one part.
    u32 n = u32(units.size() + L::UNITS - 1) / L::UNITS;
    u32 first = allocateEntries(n + 1);
    if (first == ALL_ONES32) return nullptr;
    u8 s[D::SIZE] = {};
    fillShortName(shortName, s + D::NAME);
    stampShortEntry(s, vol->now(), isDirectory);
    // The highest slot is written first; in a chain directory this also extends the stream over
    // the slots before it.
    if (!writeEntry(first + n, s)) {
        logAt(LOG_WARNING)->str("Couldn't create base entry").endl();
        releaseEntries(first, n + 1);
        return nullptr;
    }
    u8 sum = L::checksum(s + D::NAME);
    for (u32 k = 0; k < n; k++) {
        u8 l[D::SIZE] = {};
        putLongNamePart(l, units, L::UNITS * k);
        // Part numbers start at 1, and the part with the end of the name is flagged. With first =
        // 10 and n = 2, the short entry is in slot 12, part 1 in slot 11 and the flagged part 2 in
        // slot 10.
        l[L::ORDER] = u8(k + 1) | (k == n - 1 ? L::LAST_PART : 0);
        l[L::ATTRIBUTES] = L::LONG_NAME;
        l[L::TYPE] = 0;
        l[L::CHECKSUM] = sum;
        if (!writeEntry(first + n - 1 - k, l)) {
            logAt(LOG_WARNING)->str("Couldn't add long name entry").endl();
            releaseEntries(first, n + 1);
            return nullptr;
        }
    }
    // The index names the first long-name slot; FATDirEntry::create works out the short entry's
    // slot from it.
    return FATDirEntry::create(Ref<FATDir>(this), first);
}

bool FATDirBase::getItem(u32 position, FATEntryInfo* out) {
    if (!out || !volume.get()) return false;
    FATDirCursor cursor(this);
    cursor.step();
    // position counts items, not slots, and the walk starts from the beginning on each call, so a
    // full listing by position takes longer per item as it goes on.
    for (u32 i = 0; i < position && !cursor.atEnd; i++) cursor.step();
    if (cursor.atEnd) return false;
    D e = D::fromBytes(cursor.entry);
    out->name = cursor.name ? cursor.name : entryName(cursor.entry);
    out->size = e.fileSize;
    out->size2 = out->size;
    // Packs the date from bit 32 up, the time from bit 8 and the tenths into the low byte. The
    // access stamp has a date alone.
    out->created = (u64(e.creationDate) << 32) | (u64(e.creationTime) << 8) | e.creationTenths;
    out->accessed = u64(e.accessDate) << 32;
    return true;
}

Ref<FATRootDir> FATRootDir::create(const Ref<FATFileSystem>& vol, u32 firstSector, u32 sizeBytes) {
    return Ref<FATRootDir>(new FATRootDir(vol, firstSector, sizeBytes));
}

bool FATRootDir::readEntry(u32 index, u8* entry) {
    Ref<FATFileSystem> vol = volume.get();
    u64 offset = u64(index) * D::SIZE;
    if (!vol || offset >= sizeBytes) return false;
    u32 bps = vol->getBytesPerSector();
    // With 512-byte sectors, slot 20 starts at byte 640, which is byte 128 of the second sector.
    vol->readSectors(firstSector + offset / bps, u32(offset % bps), entry, D::SIZE);
    return true;
}

bool FATRootDir::writeEntry(u32 index, const u8* entry) {
    Ref<FATFileSystem> vol = volume.get();
    u64 offset = u64(index) * D::SIZE;
    // This region has a fixed size, so a slot past its end is refused; the directory cannot grow.
    if (!vol || offset >= sizeBytes) return false;
    u32 bps = vol->getBytesPerSector();
    vol->writeSectors(firstSector + offset / bps, u32(offset % bps), entry, D::SIZE);
    return true;
}

FATChainDir::FATChainDir(const Ref<FATFileSystem>& vol, const Ref<FATStream>& s, bool r)
    : FATDirBase(vol), stream(s), root(r ? 1 : 0) {}

FATChainDir::~FATChainDir() = default;

Ref<FATStream> FATChainDir::dataStream() const { return stream; }

Ref<FATChainDir> FATChainDir::create(const Ref<FATFileSystem>& vol, const Ref<FATStream>& stream, bool root) {
    // Refused here because the other methods use the stream without a test.
    if (!stream) return nullptr;
    return Ref<FATChainDir>(new FATChainDir(vol, stream, root));
}

bool FATChainDir::readEntry(u32 index, u8* entry) {
    if (!volume.get()) return false;
    u64 offset = u64(index) * D::SIZE;
    // The whole slot must lie inside the stream, so a cut-off slot at its end is not returned.
    if (offset + D::SIZE > stream->size()) return false;
    stream->seek(offset, false);
    return stream->read(entry, D::SIZE) == D::SIZE;
}

bool FATChainDir::writeEntry(u32 index, const u8* entry) {
    Ref<FATFileSystem> vol = volume.get();
    if (!vol) return false;
    u64 offset = u64(index) * D::SIZE;
    // Keeps a directory below 2 GiB.
    if (offset + D::SIZE > 0x7FFFFFFF) return false;
    if (stream->size() <= offset) {
        // A new cluster of a directory starts zeroed: the rest of it reads as free.
        u64 cs = vol->clusterSize();
        // The end of the cluster that holds the slot. With 4096-byte clusters and a stream of 4096
        // bytes, writing slot 128 gives 8192, and 128 zeroed slots are appended before the entry
        // goes in.
        u64 clusterEnd = (offset / cs + 1) * cs;
        stream->seek(stream->size(), false);
        static const u8 zeros[D::SIZE] = {};
        while (stream->size() < clusterEnd)
            if (stream->write(zeros, D::SIZE) != D::SIZE) return false;
    }
    stream->seek(offset, false);
    return stream->write(entry, D::SIZE) == D::SIZE;
}

u32 FATChainDir::firstCluster() {
    const RunList& runs = stream->runs();
    // An empty stream has no runs and gives 0, which is not a valid data cluster.
    return runs.empty() ? 0 : u32(runs[0].lcn);
}

Ref<FATDirEntry> FATDirEntry::create(const Ref<FATDir>& dir, u32 index) {
    Ref<FATDirEntry> d(new FATDirEntry());
    d->dir = dir;
    d->firstIndex = d->shortIndex = index;
    u8 e[D::SIZE];
    // For an item with a long name, shortIndex moves behind its parts: index 10 with two parts
    // gives 12. Otherwise both indexes stay the same.
    if (dir && dir->readEntry(index, e) && L::isLongName(e)) d->shortIndex += L::partOf(e);
    return d;
}

bool FATDirEntry::readShort(u8* e) { return dir && dir->readEntry(shortIndex, e); }

u32 FATDirEntry::fileSize() {
    u8 e[D::SIZE];
    // An entry that cannot be read also gives 0, so this value alone does not prove an empty file.
    return readShort(e) ? D::fileSizeOf(e) : 0;
}

u32 FATDirEntry::firstCluster() {
    u8 e[D::SIZE];
    return readShort(e) ? D::firstClusterOf(e) : 0;
}

bool FATDirEntry::setFirstCluster(u32 cluster) {
    u8 e[D::SIZE];
    if (!readShort(e)) return false;
    // An unchanged cluster counts as success without a write.
    if (D::firstClusterOf(e) == cluster) return true;
    D::putFirstCluster(e, cluster);
    return dir->writeEntry(shortIndex, e);
}

bool FATDirEntry::setFileSize(u32 size) {
    u8 e[D::SIZE];
    // Directories are refused, because FAT keeps their size field at 0.
    if (!readShort(e) || D::isDirectory(e)) return false;
    if (D::fileSizeOf(e) == size) return true;  // unchanged: nothing is written
    D::putFileSize(e, size);
    return dir->writeEntry(shortIndex, e);
}

bool FATDirEntry::isDirectory() {
    u8 e[D::SIZE];
    return readShort(e) && D::isDirectory(e);
}

bool FATDirEntry::setAttribute(u32 kind, bool on) {
    u8 e[D::SIZE];
    if (!readShort(e)) return false;
    // Kind 0 stands for system and read-only together, 1 for hidden and 2 for read-only. Another
    // value gives no bits and leaves the attributes as they are.
    u8 bits = kind == 0 ? D::SYSTEM | D::READ_ONLY : kind == 1 ? D::HIDDEN : kind == 2 ? D::READ_ONLY : 0;
    if (on) e[D::ATTRIBUTES] |= bits;
    else e[D::ATTRIBUTES] &= u8(~bits);
    dir->writeEntry(shortIndex, e);
    return true;
}

bool initDirectory(const Ref<FATChainDir>& dir) {
    Ref<FATStream> stream = dir->dataStream();
    Ref<FATDirEntry> own = stream->dirEntry();
    Ref<FATFileSystem> vol = stream->volumeRef();
    // The system clock stands in when the stream no longer has its volume.
    DateTime t = vol ? vol->now() : RTC::create()->now();
    u8 e[D::SIZE] = {};
    Mem::fill(e + D::NAME, D::NAME_BYTES, ' ');
    e[D::NAME] = D::DOT;
    e[D::ATTRIBUTES] = D::DIRECTORY;
    D::putCreated(e, fatDate(t), fatTime(t));
    D::putWritten(e, fatDate(t), fatTime(t));
    // Writing the slot gives an empty directory its first cluster. Only then is the number known
    // that the entry must hold, so it is filled in and the slot written a second time.
    if (!dir->writeEntry(0, e)) return false;
    D::putFirstCluster(e, dir->firstCluster());
    dir->writeEntry(0, e);
    u32 parentCluster = 0;
    // A parent that is the root is recorded as cluster 0, even where the root has a cluster of its
    // own, as FAT requires.
    if (own && own->directory() && !own->directory()->isRoot()) parentCluster = own->directory()->firstCluster();
    // The second dot turns the same bytes into the parent entry; attributes and times are kept.
    e[D::NAME + 1] = D::DOT;
    D::putFirstCluster(e, parentCluster);
    return dir->writeEntry(1, e);
}
