#include "FATDir.h"
#include <string>
#include "FATStream.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

namespace {

// A long name has at most 255 characters, 13 to an entry.
constexpr u32 MAX_LONG_NAME_ENTRIES = 20;

// An entry that opens a long name: the last part, written first.
bool isLongNameStart(const u8* e) {
    return (e[0] & 0x40) && isLongNameEntry(e) && e[0] != 0xE5 && (e[0] & 0xBF) <= MAX_LONG_NAME_ENTRIES;
}

bool isUsableShort(const u8* e) { return e[0] != 0x00 && e[0] != 0xE5 && !(e[11] & 0x08); }

// Walks the items of a directory.
struct FATDirCursor {
    FATDir* dir;
    u32 index = 0;
    Ref<String> name;
    u8 entry[32] = {};
    u32 itemFirst = 0;
    u32 itemCount = 1;
    u8 atEnd = 0;

    explicit FATDirCursor(FATDir* d) : dir(d) {}

    // One item, or atEnd.
    void step() {
        for (;;) {
            itemFirst = 0;
            itemCount = 1;
            name = nullptr;
            u8 e[32];
            if (!dir->readEntry(index, e) || e[0] == 0x00) {
                atEnd = 1;
                return;
            }
            if (e[0] == 0xE5 || e[0] == '.') {
                index++;
                continue;
            }
            if (isLongNameStart(e)) {
                u32 n = e[0] & 0xBF;
                u8 s[32];
                if (n == 0 || !dir->readEntry(index + n, s) || !isUsableShort(s)) {
                    // An orphaned long name: passed over, so that the walk goes on.
                    index++;
                    continue;
                }
                itemCount = n;
                itemFirst = index;
                std::string full = entryName(e)->str();
                Mem::copy(s, entry, 32);
                u8 sum = shortNameChecksum(s);
                index++;
                bool complete = true;
                for (u32 k = 1; k < n; k++) {
                    u8 p[32];
                    if (!dir->readEntry(index, p) || p[0] != n - k || !isLongNameEntry(p) || p[0] == 0xE5 ||
                        p[13] != sum) {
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
            if (e[11] & 0x08) {
                // Volume labels are not items of a listing.
                index++;
                continue;
            }
            Mem::copy(e, entry, 32);
            itemFirst = index;
            itemCount = 1;
            index++;
            return;
        }
    }
};

void stampShortEntry(u8* e, const DateTime& t, bool directory) {
    e[11] = directory ? 0x10 : 0x00;
    putLE16(e + 14, fatTime(t));
    putLE16(e + 16, fatDate(t));
    putLE16(e + 18, fatDate(t));
    putLE16(e + 22, fatTime(t));
    putLE16(e + 24, fatDate(t));
}

}  // namespace

void FATDirBase::freeEntry(u32) { logAt(LOG_WARNING)->str("FATDirBase::freeEntry not implemented!").endl(); }

u32 FATDirBase::allocateEntries(u32 count) {
    if (!volume.get()) return ALL_ONES32;
    u8 e[32] = {};
    u32 runStart = 0;
    u32 runLength = 0;
    bool lastUsed = false;
    for (u32 index = 0;; index++) {
        if (!readEntry(index, e)) return lastUsed ? index : runStart;
        if (e[0] == 0xE5 || e[0] == 0x00) {
            if (runLength == 0) runStart = index;
            runLength++;
            lastUsed = false;
        } else {
            runLength = 0;
            lastUsed = true;
        }
        if (runLength > 0 && (runLength >= count || e[0] == 0x00)) break;
        if (index == ALL_ONES32 - 1) return ALL_ONES32;
    }
    // Reserved slots carry nothing of what a deleted entry left there.
    Mem::zero(e, sizeof e);
    e[0] = 0x01;
    for (u32 i = 0; i < count; i++)
        if (!writeEntry(runStart + i, e)) {
            releaseEntries(runStart, i);
            return ALL_ONES32;
        }
    return runStart;
}

void FATDirBase::releaseEntries(u32 first, u32 count) {
    u8 e[32] = {};
    e[0] = 0xE5;
    for (u32 i = 0; i < count; i++) writeEntry(first + i, e);
}

Ref<FATDirEntry> FATDirBase::findEntry(const Ref<String>& name) {
    if (!volume.get() || !name) return nullptr;
    u8 e[32];
    u32 index = 0;
    for (;;) {
        if (!readEntry(index, e) || e[0] == 0x00) return nullptr;
        if (isLongNameStart(e)) {
            u32 n = e[0] & 0xBF;
            u8 s[32];
            if (n == 0 || !readEntry(index + n, s) || !isUsableShort(s)) {
                // An orphaned long name: the items after it are still searched.
                index++;
                continue;
            }
            Ref<String> shortName = entryName(s);
            u8 sum = shortNameChecksum(s);
            std::string full = entryName(e)->str();
            u32 k = 1;
            for (; k < n; k++) {
                u8 p[32];
                if (!readEntry(index + k, p) || p[0] != n - k || !isLongNameEntry(p) || p[0] == 0xE5 || p[13] != sum)
                    break;
                full = entryName(p)->str() + full;
            }
            if (shortName->equals(name) || String::create(full)->toUpper()->equals(name))
                return FATDirEntry::create(Ref<FATDir>(this), index);
            index += k == n ? n + 1 : k;
            continue;
        }
        if (e[0] != 0xE5 && !(e[11] & 0x08)) {
            if (entryName(e)->equals(name)) return FATDirEntry::create(Ref<FATDir>(this), index);
        }
        index++;
    }
}

Ref<FATDirEntry> FATDirBase::createEntry(const Ref<String>& name, bool isDirectory) {
    Ref<FATFileSystem> vol = volume.get();
    if (!vol || !name || name->isEmpty()) return nullptr;
    std::u16string units = longNameUnits(name);
    if (units.size() > 255) {
        logAt(LOG_WARNING)->str("Name too long: ").str(name).endl();
        return nullptr;
    }
    Ref<String> shortName = makeShortName(name);
    if (!shortName) return nullptr;
    u32 n = u32(units.size() + 12) / 13;
    u32 first = allocateEntries(n + 1);
    if (first == ALL_ONES32) return nullptr;
    u8 s[32] = {};
    fillShortName(shortName, s);
    stampShortEntry(s, vol->now(), isDirectory);
    if (!writeEntry(first + n, s)) {
        logAt(LOG_WARNING)->str("Couldn't create base entry").endl();
        releaseEntries(first, n + 1);
        return nullptr;
    }
    u8 sum = shortNameChecksum(s);
    for (u32 k = 0; k < n; k++) {
        u8 l[32] = {};
        putLongNamePart(l, units, 13 * k);
        l[0] = u8(k + 1) | (k == n - 1 ? 0x40 : 0);
        l[11] = 0x0F;
        l[12] = 0;
        l[13] = sum;
        if (!writeEntry(first + n - 1 - k, l)) {
            logAt(LOG_WARNING)->str("Couldn't add long name entry").endl();
            releaseEntries(first, n + 1);
            return nullptr;
        }
    }
    return FATDirEntry::create(Ref<FATDir>(this), first);
}

bool FATDirBase::getItem(u32 position, FATEntryInfo* out) {
    if (!out || !volume.get()) return false;
    FATDirCursor cursor(this);
    cursor.step();
    for (u32 i = 0; i < position && !cursor.atEnd; i++) cursor.step();
    if (cursor.atEnd) return false;
    const u8* e = cursor.entry;
    out->name = cursor.name ? cursor.name : entryName(e);
    out->size = getLE32(e + 28);
    out->size2 = out->size;
    out->created = (u64(getLE16(e + 16)) << 32) | (u64(getLE16(e + 14)) << 8) | e[13];
    out->accessed = u64(getLE16(e + 18)) << 32;
    return true;
}

Ref<FATRootDir> FATRootDir::create(const Ref<FATFileSystem>& vol, u32 firstSector, u32 sizeBytes) {
    return Ref<FATRootDir>(new FATRootDir(vol, firstSector, sizeBytes));
}

bool FATRootDir::readEntry(u32 index, u8* entry) {
    Ref<FATFileSystem> vol = volume.get();
    u64 offset = u64(index) * 32;
    if (!vol || offset >= sizeBytes) return false;
    u32 bps = vol->getBytesPerSector();
    vol->readSectors(firstSector + offset / bps, u32(offset % bps), entry, 32);
    return true;
}

bool FATRootDir::writeEntry(u32 index, const u8* entry) {
    Ref<FATFileSystem> vol = volume.get();
    u64 offset = u64(index) * 32;
    if (!vol || offset >= sizeBytes) return false;
    u32 bps = vol->getBytesPerSector();
    vol->writeSectors(firstSector + offset / bps, u32(offset % bps), entry, 32);
    return true;
}

FATChainDir::FATChainDir(const Ref<FATFileSystem>& vol, const Ref<FATStream>& s, bool r)
    : FATDirBase(vol), stream(s), root(r ? 1 : 0) {}

FATChainDir::~FATChainDir() = default;

Ref<FATStream> FATChainDir::dataStream() const { return stream; }

Ref<FATChainDir> FATChainDir::create(const Ref<FATFileSystem>& vol, const Ref<FATStream>& stream, bool root) {
    if (!stream) return nullptr;
    return Ref<FATChainDir>(new FATChainDir(vol, stream, root));
}

bool FATChainDir::readEntry(u32 index, u8* entry) {
    if (!volume.get()) return false;
    u64 offset = u64(index) * 32;
    if (offset + 32 > stream->size()) return false;
    stream->seek(offset, false);
    return stream->read(entry, 32) == 32;
}

bool FATChainDir::writeEntry(u32 index, const u8* entry) {
    Ref<FATFileSystem> vol = volume.get();
    if (!vol) return false;
    u64 offset = u64(index) * 32;
    if (offset + 32 > 0x7FFFFFFF) return false;
    if (stream->size() <= offset) {
        // A new cluster of a directory starts zeroed: the rest of it reads as free.
        u64 cs = vol->clusterSize();
        u64 clusterEnd = (offset / cs + 1) * cs;
        stream->seek(stream->size(), false);
        static const u8 zeros[32] = {};
        while (stream->size() < clusterEnd)
            if (stream->write(zeros, 32) != 32) return false;
    }
    stream->seek(offset, false);
    return stream->write(entry, 32) == 32;
}

u32 FATChainDir::firstCluster() {
    const RunList& runs = stream->runs();
    return runs.empty() ? 0 : runs[0].firstCluster;
}

Ref<FATDirEntry> FATDirEntry::create(const Ref<FATDir>& dir, u32 index) {
    Ref<FATDirEntry> d(new FATDirEntry());
    d->dir = dir;
    d->firstIndex = d->shortIndex = index;
    u8 e[32];
    if (dir && dir->readEntry(index, e) && isLongNameEntry(e)) d->shortIndex += e[0] & 0xBF;
    return d;
}

bool FATDirEntry::readShort(u8* e) { return dir && dir->readEntry(shortIndex, e); }

u32 FATDirEntry::fileSize() {
    u8 e[32];
    return readShort(e) ? getLE32(e + 28) : 0;
}

u32 FATDirEntry::firstCluster() {
    u8 e[32];
    return readShort(e) ? (u32(getLE16(e + 20)) << 16) | getLE16(e + 26) : 0;
}

bool FATDirEntry::setFirstCluster(u32 cluster) {
    u8 e[32];
    if (!readShort(e)) return false;
    if (((u32(getLE16(e + 20)) << 16) | getLE16(e + 26)) == cluster) return true;
    putLE16(e + 20, u16(cluster >> 16));
    putLE16(e + 26, u16(cluster));
    return dir->writeEntry(shortIndex, e);
}

bool FATDirEntry::setFileSize(u32 size) {
    u8 e[32];
    if (!readShort(e) || (e[11] & 0x10)) return false;
    if (getLE32(e + 28) == size) return true;  // unchanged: nothing is written
    putLE32(e + 28, size);
    return dir->writeEntry(shortIndex, e);
}

bool FATDirEntry::isDirectory() {
    u8 e[32];
    return readShort(e) && (e[11] & 0x10);
}

bool FATDirEntry::setAttribute(u32 kind, bool on) {
    u8 e[32];
    if (!readShort(e)) return false;
    u8 bits = kind == 0 ? 0x05 : kind == 1 ? 0x02 : kind == 2 ? 0x01 : 0;
    if (on) e[11] |= bits;
    else e[11] &= u8(~bits);
    dir->writeEntry(shortIndex, e);
    return true;
}

bool initDirectory(const Ref<FATChainDir>& dir) {
    Ref<FATStream> stream = dir->dataStream();
    Ref<FATDirEntry> own = stream->dirEntry();
    Ref<FATFileSystem> vol = stream->volumeRef();
    DateTime t = vol ? vol->now() : RTC::create()->now();
    u8 e[32] = {};
    Mem::fill(e, 11, ' ');
    e[0] = '.';
    e[11] = 0x10;
    putLE16(e + 14, fatTime(t));
    putLE16(e + 16, fatDate(t));
    putLE16(e + 22, fatTime(t));
    putLE16(e + 24, fatDate(t));
    if (!dir->writeEntry(0, e)) return false;
    u32 self = dir->firstCluster();
    putLE16(e + 20, u16(self >> 16));
    putLE16(e + 26, u16(self));
    dir->writeEntry(0, e);
    u32 parentCluster = 0;
    if (own && own->directory() && !own->directory()->isRoot()) parentCluster = own->directory()->firstCluster();
    e[1] = '.';
    putLE16(e + 20, u16(parentCluster >> 16));
    putLE16(e + 26, u16(parentCluster));
    return dir->writeEntry(1, e);
}
