#include <algorithm>
#include <vector>
#include "NTFSDefragSchemeImpl.h"
#include "NTFSWriteBackStream.h"
#include "ntfsdrv/NtfsBootSector.h"
#include "copycore/log/Logger.h"

namespace {
constexpr u32 MFT_WINDOW = 0x20000;

bool failed(const char* text) {
    logAt(LOG_ERROR)->str(text).endl();
    return false;
}

// Record k read through the MFT stream into buffer; false when it is short
// or not a record in use.
bool readRecord(const Ref<WriteBackStream>& mft, u32 k, std::vector<u8>& buffer) {
    u64 at = u64(k) * buffer.size();
    mft->seek(s64(at), false);
    if (mft->read(buffer.data(), u32(buffer.size())) != buffer.size()) return false;
    return checkRecord(buffer.data(), u32(buffer.size()));
}

bool withinDevice(const NTFSRunList& runs, u64 deviceClusters) {
    for (const NTFSRun& r : runs.runs)
        if (!r.sparse && (r.lcn >= deviceClusters || r.count > deviceClusters - r.lcn)) return false;
    return true;
}

u64 firstLcn(const NTFSRunList& runs) {
    for (const NTFSRun& r : runs.runs)
        if (!r.sparse) return r.lcn;
    return ALL_ONES64;
}
}  // namespace

bool NTFSDefragSchemeImpl::apply(const Ref<BlockDev>& target, const Ref<ProgressCounter>& progress) {
    u32 step = 0;
    if (progress) {
        step = progress->getTotal() / 3;
        progress->setDone(0);
    }
    if (!target || target->blockSize() == 0 || target->blockCount() == 0)
        return failed("Couldn't read target boot sector!");
    u32 bs = target->blockSize();
    std::vector<u8> boot(bs);
    if (target->read(0, 1, boot.data()) != 1) return failed("Couldn't read target boot sector!");
    Ref<NTFSBootVolume> vol = NTFSBootVolume::create(target, boot.data(), bs);
    if (!vol) return failed("Target boot sector is not NTFS");

    // Everything the plan would change is checked before anything is written.
    u64 clusters = vol->clusterCount();
    u64 bound = std::min(clusters, vol->deviceClusters());
    if (!relocs.empty() && spc != vol->sectorsPerCluster())
        return failed("Relocation plan refused: its cluster size is not the target's");
    if (!checkRelocations()) return false;
    for (auto& [from, r] : relocs) {
        // Clusters past the volume's end are its backup boot area: the copy
        // places them, no bitmap or run list names them.
        if (from >= clusters) continue;
        u64 to = r.from + r.delta;
        if (r.count > clusters - from || to >= bound || r.count > bound - to)
            return failed("Relocation plan refused: it moves clusters outside the target volume");
    }

    u32 rs = vol->recordSize();
    u64 mftCluster = vol->mftCluster();
    u64 newMftCluster = mftCluster + clusterShift(mftCluster).delta;
    if (newMftCluster >= vol->deviceClusters()) return failed("Invalid $MFT record!");
    u32 blocks = (rs + bs - 1) / bs;
    std::vector<u8> raw(u64(blocks) * bs);
    if (target->read(newMftCluster * vol->sectorsPerCluster(), blocks, raw.data()) != blocks ||
        !checkRecord(raw.data(), rs))
        return failed("Invalid $MFT record!");
    Ref<NTFSRecord> r0 = NTFSRecord::create(vol, raw.data(), rs);
    Ref<NTFSAttribute> mftData = r0->attribute(NTFS_ATTR_DATA);
    if (!mftData || !mftData->isNonResident()) return failed("$DATA of $MFT not found");
    NTFSRunList mftOld = mftData->runListWithin(clusters);
    NTFSRunList mftRuns = remap(mftOld);
    if (mftOld.damaged || !withinDevice(mftRuns, vol->deviceClusters())) return failed("$DATA of $MFT not found");
    Ref<WriteBackStream> mft =
        WriteBackStream::create(NTFSAttributeStream::create(vol, mftRuns, mftData->dataSize()), MFT_WINDOW);
    if (!mft) return failed("$DATA of $MFT not found");

    std::vector<u8> buf(rs);
    if (!readRecord(mft, NTFS_MFTMIRR, buf)) return failed("Couldn't open $MFTMirr");
    Ref<NTFSAttribute> mirrData = NTFSRecord::create(vol, buf.data(), rs)->attribute(NTFS_ATTR_DATA);
    NTFSRunList mirrOld =
        mirrData && mirrData->isNonResident() ? mirrData->runListWithin(clusters) : NTFSRunList{{}, true};
    NTFSRunList mirrRuns = remap(mirrOld);
    if (mirrOld.damaged || !withinDevice(mirrRuns, vol->deviceClusters()))
        return failed("Couldn't open $DATA of $MFTMirr");
    Ref<NTFSAttributeStream> mirror = NTFSAttributeStream::create(vol, mirrRuns, mirrData->dataSize());

    Ref<NTFSBitmapWindow> mftBitmap;
    u64 recordBound = mftData->dataSize() / rs;
    Ref<NTFSAttribute> mftBitmapAttr = r0->attribute(NTFS_ATTR_BITMAP);
    if (mftBitmapAttr) {
        Ref<NTFSAttributeStream> s;
        if (mftBitmapAttr->isNonResident()) {
            NTFSRunList old = mftBitmapAttr->runListWithin(clusters);
            NTFSRunList runs = remap(old);
            if (!old.damaged && withinDevice(runs, vol->deviceClusters()))
                s = NTFSAttributeStream::create(vol, runs, mftBitmapAttr->dataSize());
        } else {
            s = NTFSAttributeStream::createResident(mftBitmapAttr->value(), mftBitmapAttr->valueLength());
        }
        mftBitmap = NTFSBitmapWindow::create(s);
        if (mftBitmap) recordBound = std::min(recordBound, mftBitmapAttr->dataSize() * 8);
    }
    if (!mftBitmap) logAt(LOG_WARNING)->str("Couldn't open $BITMAP of $MFT. Working without it.").endl();
    if (recordBound > ALL_ONES32) recordBound = ALL_ONES32;

    if (!readRecord(mft, NTFS_BITMAP, buf)) return failed("Couldn't open $Bitmap");
    Ref<NTFSAttribute> bitmapData = NTFSRecord::create(vol, buf.data(), rs)->attribute(NTFS_ATTR_DATA);
    NTFSRunList bitmapOld =
        bitmapData && bitmapData->isNonResident() ? bitmapData->runListWithin(clusters) : NTFSRunList{{}, true};
    NTFSRunList bitmapRuns = remap(bitmapOld);
    if (bitmapOld.damaged || !withinDevice(bitmapRuns, vol->deviceClusters()))
        return failed("Couldn't open $DATA of $Bitmap");
    Ref<NTFSBitmapWindow> bitmap =
        NTFSBitmapWindow::create(NTFSAttributeStream::create(vol, bitmapRuns, bitmapData->dataSize()));
    if (!bitmap) return failed("Couldn't open $DATA of $Bitmap");

    // Old places first: a new place may be another run's old one.
    u32 n = relocs.empty() ? 1 : u32(std::min<size_t>(relocs.size(), ALL_ONES32));
    bool ok = true;
    u32 k = 0;
    for (auto& [from, r] : relocs) {
        if (progress) progress->setDone(step / n * k);
        k++;
        if (from < clusters && !bitmap->clearBits(from, r.count)) ok = false;
    }
    k = 0;
    for (auto& [from, r] : relocs) {
        if (progress) progress->setDone(step + step / n * k);
        k++;
        if (from < clusters && !bitmap->setBits(from + r.delta, r.count)) ok = false;
    }
    if (!ok) logAt(LOG_ERROR)->str("Couldn't update $Bitmap").endl();

    std::set<u32> only;
    if (!moved.empty()) {
        only = moved;
        only.insert(NTFS_BITMAP);
        only.insert(NTFS_BADCLUS);
    }
    u32 records = u32(recordBound);
    u32 perRecord = records ? step / records : 0;
    auto visit = [&](u32 rec) {
        if (progress) progress->setDone(2 * step + perRecord * rec);
        if (mftBitmap && !mftBitmap->testBit(rec)) return;
        if (!readRecord(mft, rec, buf)) return;
        Ref<NTFSRecord> r = NTFSRecord::create(vol, buf.data(), rs);
        if (!remapRecord(r, clusters)) return;
        if (!r->serialize(buf.data(), rs)) {
            logAt(LOG_ERROR)
                ->str("Record ")
                .hex()
                .num(rec)
                .str(" no longer fits; its run lists stay as they were")
                .endl();
            ok = false;
            return;
        }
        mft->seek(s64(u64(rec) * rs), false);
        if (mft->write(buf.data(), rs) != rs) ok = false;
        if (rec < 4) {
            mirror->seek(s64(u64(rec) * rs), false);
            if (mirror->position() != u64(rec) * rs || mirror->write(buf.data(), rs) != rs) ok = false;
        }
    };
    if (only.empty()) {
        for (u32 rec = 0; rec < records; rec++) visit(rec);
    } else {
        for (u32 rec : only)
            if (rec < records) visit(rec);
    }
    if (!mft->flush()) ok = failed("Couldn't write the MFT records back");

    putLE64(&boot[NtfsBootSector::MFT_CLUSTER], firstLcn(mftRuns));
    putLE64(&boot[NtfsBootSector::MFT_MIRROR_CLUSTER], firstLcn(mirrRuns));
    if (target->write(0, 1, boot.data()) != 1) return failed("Couldn't write the target boot sector");
    u64 backup = endSec;
    if (backup == 0 || backup >= target->blockCount()) {
        if (backup != ALL_ONES64)
            logAt(LOG_WARNING)
                ->str("Backup boot sector ")
                .hex()
                .num(backup)
                .str(" lies outside the target; using its last sector")
                .endl();
        backup = target->blockCount() - 1;
    }
    if (target->write(backup, 1, boot.data()) != 1) ok = failed("Couldn't write the backup boot sector");
    return ok;
}
