/*
 * Recognises an NTFS volume, opens its $MFT, $Bitmap and $BadClus, and from them reports sizes,
 * label and the areas to copy. The constructor loads what the other methods read, and create hands
 * out the analyser only when that left it valid. Set bits of the bitmap, less the ranges of $Bad,
 * decide which clusters next delivers. countUsed and the bitmap window share one stream, so each
 * seeks before it reads. To enumerate, call reset and then next until it returns false.
 */
#include "NTFSAnalyzerImpl.h"
#include <algorithm>
#include <bit>
#include <cctype>
#include "copycore/log/Logger.h"
#include "ntfsdrv/NTFileSystem.h"

const std::u16string NTFS_BAD_NAME = u"$Bad";

bool NTFSAnalyzer::probe(const u8* data, u32 bytes, FSProbeInfo* out) {
    NtfsBootSector f;
    if (!parseNtfsBootSector(data, bytes, &f)) return false;
    if (out) {
        out->fsType = FS_NTFS;
        out->totalBlocks = f.totalSectors;
        // The boot sector doesn't tell how much is free; getFreeBlocks works that out from the
        // bitmap.
        out->freeBlocks = 0;
        out->blockSize = f.bytesPerSector;
        out->label = String::create("");
        out->serial.assign(f.serial, f.serial + 8);
    }
    return true;
}

Ref<FSAnalyzer> NTFSAnalyzer::create(const Ref<BlockDev>& volume) {
    if (!volume || volume->blockSize() < 512 || volume->blockCount() == 0) return nullptr;
    std::vector<u8> boot(volume->blockSize());
    if (volume->read(0, 1, boot.data()) != 1 || !probe(boot.data(), u32(boot.size()), nullptr)) return nullptr;
    Ref<NTFSBootVolume> bv = NTFSBootVolume::create(volume, boot.data(), u32(boot.size()));
    if (!bv) return nullptr;
    // The clusters and the backup boot sector must lie on the device.
    if (bv->clusterCount() == 0 || bv->totalSectors() >= volume->blockCount()) {
        logAt(LOG_ERROR)
            ->str("NTFS: volume of ")
            .hex()
            .num(bv->totalSectors())
            .str(" sectors does not fit its device of ")
            .num(volume->blockCount())
            .endl();
        return nullptr;
    }
    Ref<NTFSAnalyzerImpl> a(new NTFSAnalyzerImpl(bv));
    if (!a->isValid()) return nullptr;
    logAt(LOG_INFO)->str("Sectors in volume: ").hex().num(bv->totalSectors()).endl();
    logAt(LOG_INFO)->str("First cluster of $MFT: ").hex().num(bv->mftCluster()).endl();
    return a;
}

NTFSAnalyzerImpl::NTFSAnalyzerImpl(const Ref<NTFSBootVolume>& v) : vol(v) {
    mft = NTFSMftReader::create(vol);
    if (!mft->isValid()) return;
    Ref<NTFSRecord> volume = mft->findByName(u"$Volume");
    Ref<NTFSAttribute> info = volume ? volume->attribute(ATTR_VOLUME_INFORMATION) : nullptr;
    // The version is in bytes 8 and 9 and the flags are in 10 and 11, hence 12 bytes. Version 3.1
    // becomes 0x301. With a shorter value both stay 0, and the volume can still be opened.
    if (info && info->valueLength() >= 12) {
        const u8* p = info->value();
        ver = u32(p[8]) * 256 + p[9];
        logAt(LOG_INFO)->str("NTFS version: ").dec().num(p[8]).str(".").num(p[9]).endl();
        volumeFlags = getLE16(p + 10);
        logAt(LOG_INFO)->str("Flags: ").hex().num(volumeFlags).endl();
    }
    bitmapRecord = mft->findByName(u"$Bitmap");
    if (bitmapRecord) bitmapData = bitmapRecord->attribute(ATTR_DATA);
    if (bitmapData && bitmapData->isNonResident()) reopenBitmap();
    badClusRecord = mft->findByName(u"$BadClus");
    if (badClusRecord) badAttribute = badClusRecord->attribute(ATTR_DATA, NTFS_BAD_NAME);
    if (badAttribute && badAttribute->isNonResident()) loadBadRuns();
    // This also catches a damaged $Bad list, for which loadBadRuns drops badAttribute, and a
    // resident $Bitmap, for which no stream was opened.
    valid = bitmapData && bitmapStream && badClusRecord && badAttribute;
    if (!valid) logAt(LOG_ERROR)->str("NTFS: $Bitmap or $BadClus cannot be read").endl();
}

Ref<String> NTFSAnalyzerImpl::fullCopyReason() {
    // Windows marks the volume dirty while it has changes not yet written.
    if (volumeFlags & 0x0001) return String::create("NTFS volume marked dirty");
    // A hibernated system holds the volume's state in memory, saved in the file.
    if (hibernated()) return String::create("NTFS volume hibernated");
    return nullptr;
}

bool NTFSAnalyzerImpl::hibernated() {
    if (hibernation == 0) {
        // Set before the check, so that a file which can't be opened or read counts as no and
        // later calls don't try again.
        hibernation = 1;
        Ref<FileSys> fs = NTFileSystem::create(vol->device(), false);
        u32 h = fs ? fs->openPath(String::create("/hiberfil.sys"), FileSys::KIND_FILE, false) : 0;
        if (h) {
            char head[4] = {};
            if (fs->read(h, head, 0, 4) == 4) {
                std::string sig(head, 4);
                // The cast is needed because tolower is undefined for negative values other than
                // EOF. Lower case lets one comparison match either spelling of the signature.
                for (char& c : sig) c = char(std::tolower(static_cast<unsigned char>(c)));
                // "rstr": a resume from it had begun.
                if (sig == "hibr" || sig == "rstr") hibernation = 2;
            }
            fs->close(h);
        }
    }
    return hibernation == 2;
}

void NTFSAnalyzerImpl::reopenBitmap() {
    // The stream keeps the runs it was opened with, and the window keeps the stream. Both must
    // therefore be rebuilt, in this order, after the runs of bitmapData change.
    bitmapStream = bitmapData->open();
    bitmap = bitmapStream ? NTFSBitmapWindow::create(bitmapStream) : nullptr;
}

void NTFSAnalyzerImpl::loadBadRuns() {
    badRuns.clear();
    NTFSRunList runs = badAttribute->runList();
    if (runs.damaged) {
        badAttribute = nullptr;
        return;
    }
    u64 vcn = 0;
    for (const ClusterRun& r : runs.runs) {
        // Only allocated runs name bad clusters; a sparse run just moves the VCN on. In $Bad the
        // VCN equals the cluster's number on the volume, so 100 sparse clusters followed by 2
        // allocated ones give [100, 102).
        if (!r.sparse) badRuns.push_back({vcn, vcn + r.length});
        vcn += r.length;
    }
}

bool NTFSAnalyzerImpl::isBadCluster(u64 c) {
    // Finds the first range that starts after c; only the one before it can hold c. With [10, 12)
    // and [50, 51), cluster 11 steps back from 50 to 10 and is bad, while 12 is not. This needs
    // badRuns in ascending order.
    auto it = std::upper_bound(badRuns.begin(), badRuns.end(), c,
                               [](u64 v, const std::pair<u64, u64>& r) { return v < r.first; });
    if (it == badRuns.begin()) return false;
    --it;
    return c < it->second;
}

u64 NTFSAnalyzerImpl::countUsed(u64* highest) {
    const u64 c = vol->clusterCount();
    const u32 piece = 0x10000;
    std::vector<u8> buf(piece);
    u64 used = 0;
    u64 top = ALL_ONES64;
    bitmapStream->seek(0, false);
    for (u64 bit = 0; bit < c;) {
        // Rounded up to whole bytes: for 20 clusters 3 bytes are read, but bits stays 20, so the 4
        // padding bits aren't counted.
        u64 want = std::min<u64>(piece, (c - bit + 7) / 8);
        u32 got = bitmapStream->read(buf.data(), u32(want));
        if (got < want) Mem::fill(buf.data() + got, want - got, 0xFF);  // unreadable: used
        u64 bits = std::min<u64>(want * 8, c - bit);
        u64 i = 0;
        for (; i + 32 <= bits; i += 32) {
            u32 w = getLE32(&buf[i / 8]);
            if (w) {
                used += std::popcount(w);
                // The highest set bit of the word: 0x10 has 27 leading zeros, which gives bit 4.
                // The scan goes upward, so the last assignment holds the highest cluster.
                top = bit + i + 31 - std::countl_zero(w);
            }
        }
        for (; i < bits; i++)
            if ((buf[i / 8] >> (i % 8)) & 1) {
                used++;
                top = bit + i;
            }
        bit += bits;
        // A short read left the stream before the next piece; without this seek the following
        // bytes would be counted for the wrong clusters.
        if (got < want) bitmapStream->seek(s64(bit / 8), false);
    }
    if (highest) *highest = top;
    return used;
}

// The extra sector is the backup boot sector behind the last cluster.
u64 NTFSAnalyzerImpl::getTotalBlocks() { return vol->clusterCount() * vol->sectorsPerCluster() + 1; }

u64 NTFSAnalyzerImpl::getFreeBlocks() {
    // All ones means not counted yet. clearBadClusters puts that value back, since the clusters it
    // frees change the result.
    if (freeCache == ALL_ONES64) freeCache = getTotalBlocks() - vol->sectorsPerCluster() * countUsed(nullptr);
    return freeCache;
}

bool NTFSAnalyzerImpl::getSerial(u8* buffer, u32 size) {
    if (size != 8 || !buffer) return false;
    u8 s[8];
    // Read into a local array, so the caller's buffer keeps its contents when the read fails.
    if (vol->readCluster(s, 8, 0, NtfsBootSector::SERIAL) != 8) return false;
    Mem::copy(s, buffer, 8);
    return true;
}

bool NTFSAnalyzerImpl::setSerial(const u8* buffer, u32 size) {
    if (size != 8 || !buffer) return false;
    return vol->writeCluster(buffer, 8, 0, NtfsBootSector::SERIAL) == 8;
}

bool NTFSAnalyzerImpl::getResizeLimits(u64* minimum, u64* upper, u64* ceiling) {
    if (fullCopyReason()) {
        // A volume that must be copied whole isn't to be resized either, so all three limits are
        // its present size.
        u64 total = getTotalBlocks();
        if (minimum) *minimum = total;
        if (upper) *upper = total;
        if (ceiling) *ceiling = total;
        return false;
    }
    u64 top;
    countUsed(&top);
    // Without this, top + 1 would wrap to 0 for a bitmap with no set bit.
    if (top == ALL_ONES64) top = 0;
    if (minimum) *minimum = (top + 1) * vol->sectorsPerCluster();
    if (upper) *upper = 0x8000000000ull;
    if (ceiling) *ceiling = ALL_ONES64;
    return true;
}

Ref<String> NTFSAnalyzerImpl::getLabel() {
    Ref<NTFSRecord> r = mft->record(NTFS_VOLUME);
    Ref<NTFSAttribute> name = r ? r->attribute(ATTR_VOLUME_NAME) : nullptr;
    std::string text;
    if (name)
        for (u32 i = 0; i + 2 <= name->valueLength(); i += 2) text.push_back(char(name->value()[i]));
    return String::create(text);
}

bool NTFSAnalyzerImpl::setGeometry(u32, u32 heads, u32 sectorsPerTrack, u32, u32, u32, u32, u32) {
    u8 g[4];
    // Sectors per track and heads are neighbouring 16-bit fields of the boot sector, so one write
    // of 4 bytes sets both.
    putLE16(g, u16(sectorsPerTrack));
    putLE16(g + 2, u16(heads));
    return vol->writeCluster(g, 4, 0, NtfsBootSector::SECTORS_PER_TRACK) == 4;
}

void NTFSAnalyzerImpl::reset(bool used) {
    position = 0;
    usedOnly = used ? 1 : 0;
}

bool NTFSAnalyzerImpl::next(BlockArea* out) {
    if (!out) return false;
    const u64 blocks = vol->device()->blockCount();
    if (!usedOnly) {
        if (position != 0) return false;
        *out = BlockArea{0, blocks - 1};
        // Marks the single area as delivered, so the next call ends the enumeration until reset.
        position = ALL_ONES64;
        return true;
    }
    *out = BlockArea::none();
    const u64 c = vol->clusterCount();
    const u64 spc = vol->sectorsPerCluster();
    // In this mode a position below c is the next cluster to look at, c means that the device's
    // last block is still due, and c + 1 that everything was delivered.
    if (position > c) return false;
    while (position < c && (!bitmap->testBit(position) || isBadCluster(position))) position++;
    if (position == c) {
        *out = BlockArea{blocks - 1, blocks - 1};
        position++;
        return true;
    }
    u64 first = position;
    u64 last = first;
    u64 freeRun = 0;
    position++;
    // Short free gaps are taken into the area to keep the number of areas low. With mergeGap 256
    // and 8 sectors per cluster, 32 free clusters are bridged and the 33rd ends the area. last
    // moves only on used clusters, so free ones at the end stay out.
    while (position < c && freeRun <= mergeGap / spc) {
        if (!bitmap->testBit(position)) {
            freeRun++;
        } else if (isBadCluster(position)) {
            // A bad cluster marked used ends the area whatever the gap, so it isn't read; the next
            // call skips it.
            break;
        } else {
            last = position;
            freeRun = 0;
        }
        position++;
    }
    *out = BlockArea{first * spc, (last + 1) * spc - 1};
    return true;
}
