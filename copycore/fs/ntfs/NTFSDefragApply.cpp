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
    for (const ClusterRun& r : runs.runs)
        if (!r.sparse && (r.lcn >= deviceClusters || r.length > deviceClusters - r.lcn)) return false;
    return true;
}

u64 firstLcn(const NTFSRunList& runs) {
    for (const ClusterRun& r : runs.runs)
        if (!r.sparse) return r.lcn;
    return ALL_ONES64;
}

// The target's system files, opened at the places the plan gives them.
struct MovedVolume {
    Ref<NTFSBootVolume> vol;
    u64 clusters = 0;
    u32 rs = 0;
    NTFSRunList mftRuns, mirrRuns;
    Ref<WriteBackStream> mft;
    Ref<NTFSAttributeStream> mirror;
    Ref<NTFSBitmapWindow> mftBitmap;  // null: every record is visited
    Ref<NTFSBitmapWindow> bitmap;
    u64 recordBound = 0;
};

// The attribute's run list as the plan moves it; false when it is missing,
// resident, damaged or reaches past the device.
bool movedRuns(const NTFSDefragSchemeImpl& plan, const MovedVolume& v, const Ref<NTFSAttribute>& attr,
               NTFSRunList* runs) {
    NTFSRunList old = attr && attr->isNonResident() ? attr->runListWithin(v.clusters) : NTFSRunList{{}, true};
    *runs = plan.remap(old);
    return !old.damaged && withinDevice(*runs, v.vol->deviceClusters());
}

// Everything the plan would change is checked before anything is written.
bool planFitsVolume(const NTFSDefragSchemeImpl& plan, NTFSBootVolume& vol) {
    u64 clusters = vol.clusterCount();
    u64 bound = std::min(clusters, vol.deviceClusters());
    if (!plan.relocs.empty() && plan.spc != vol.sectorsPerCluster())
        return failed("Relocation plan refused: its cluster size is not the target's");
    if (!plan.checkRelocations()) return false;
    for (auto& [from, r] : plan.relocs) {
        // Clusters past the volume's end are its backup boot area: the copy
        // places them, no bitmap or run list names them.
        if (from >= clusters) continue;
        u64 to = r.from + r.delta;
        if (r.count > clusters - from || to >= bound || r.count > bound - to)
            return failed("Relocation plan refused: it moves clusters outside the target volume");
    }
    return true;
}

// $MFT's own record at the MFT's new place, its data stream and its bitmap.
bool openMft(const NTFSDefragSchemeImpl& plan, const Ref<BlockDev>& target, MovedVolume& v) {
    u32 bs = target->blockSize();
    u64 mftCluster = v.vol->mftCluster();
    u64 newMftCluster = mftCluster + plan.clusterShift(mftCluster).delta;
    if (newMftCluster >= v.vol->deviceClusters()) return failed("Invalid $MFT record!");
    u32 blocks = (v.rs + bs - 1) / bs;
    std::vector<u8> raw(u64(blocks) * bs);
    if (target->read(newMftCluster * v.vol->sectorsPerCluster(), blocks, raw.data()) != blocks ||
        !checkRecord(raw.data(), v.rs))
        return failed("Invalid $MFT record!");
    Ref<NTFSRecord> r0 = NTFSRecord::create(v.vol, raw.data(), v.rs);
    Ref<NTFSAttribute> mftData = r0->attribute(ATTR_DATA);
    if (!mftData || !mftData->isNonResident()) return failed("$DATA of $MFT not found");
    if (!movedRuns(plan, v, mftData, &v.mftRuns)) return failed("$DATA of $MFT not found");
    v.mft = WriteBackStream::create(NTFSAttributeStream::create(v.vol, v.mftRuns, mftData->dataSize()), MFT_WINDOW);
    if (!v.mft) return failed("$DATA of $MFT not found");

    v.recordBound = mftData->dataSize() / v.rs;
    Ref<NTFSAttribute> mftBitmapAttr = r0->attribute(ATTR_BITMAP);
    if (mftBitmapAttr) {
        Ref<NTFSAttributeStream> s;
        NTFSRunList runs;
        if (!mftBitmapAttr->isNonResident())
            s = NTFSAttributeStream::createResident(mftBitmapAttr->value(), mftBitmapAttr->valueLength());
        else if (movedRuns(plan, v, mftBitmapAttr, &runs))
            s = NTFSAttributeStream::create(v.vol, runs, mftBitmapAttr->dataSize());
        v.mftBitmap = NTFSBitmapWindow::create(s);
        if (v.mftBitmap) v.recordBound = std::min(v.recordBound, mftBitmapAttr->dataSize() * 8);
    }
    if (!v.mftBitmap) logAt(LOG_WARNING)->str("Couldn't open $BITMAP of $MFT. Working without it.").endl();
    if (v.recordBound > ALL_ONES32) v.recordBound = ALL_ONES32;
    return true;
}

// $MFTMirr's and $Bitmap's data at their new places.
bool openMirrorAndBitmap(const NTFSDefragSchemeImpl& plan, MovedVolume& v) {
    std::vector<u8> buf(v.rs);
    if (!readRecord(v.mft, NTFS_MFTMIRR, buf)) return failed("Couldn't open $MFTMirr");
    Ref<NTFSAttribute> mirrData = NTFSRecord::create(v.vol, buf.data(), v.rs)->attribute(ATTR_DATA);
    if (!movedRuns(plan, v, mirrData, &v.mirrRuns)) return failed("Couldn't open $DATA of $MFTMirr");
    v.mirror = NTFSAttributeStream::create(v.vol, v.mirrRuns, mirrData->dataSize());

    if (!readRecord(v.mft, NTFS_BITMAP, buf)) return failed("Couldn't open $Bitmap");
    Ref<NTFSAttribute> bitmapData = NTFSRecord::create(v.vol, buf.data(), v.rs)->attribute(ATTR_DATA);
    NTFSRunList bitmapRuns;
    if (!movedRuns(plan, v, bitmapData, &bitmapRuns)) return failed("Couldn't open $DATA of $Bitmap");
    v.bitmap = NTFSBitmapWindow::create(NTFSAttributeStream::create(v.vol, bitmapRuns, bitmapData->dataSize()));
    if (!v.bitmap) return failed("Couldn't open $DATA of $Bitmap");
    return true;
}

// Frees every moved run's old place, then takes its new one: a new place may
// be another run's old one. The first two thirds of the progress.
bool moveBitmapBits(const NTFSDefragSchemeImpl& plan, const MovedVolume& v, const Ref<ProgressCounter>& progress,
                    u32 step) {
    u32 n = plan.relocs.empty() ? 1 : u32(std::min<size_t>(plan.relocs.size(), ALL_ONES32));
    bool ok = true;
    u32 k = 0;
    for (auto& [from, r] : plan.relocs) {
        if (progress) progress->setDone(step / n * k);
        k++;
        if (from < v.clusters && !v.bitmap->clearBits(from, r.count)) ok = false;
    }
    k = 0;
    for (auto& [from, r] : plan.relocs) {
        if (progress) progress->setDone(step + step / n * k);
        k++;
        if (from < v.clusters && !v.bitmap->setBits(from + r.delta, r.count)) ok = false;
    }
    if (!ok) logAt(LOG_ERROR)->str("Couldn't update $Bitmap").endl();
    return ok;
}

// Rewrites the run lists of the records in use (only the moved ones when the
// plan names them), the first four into the mirror as well. The last third.
bool rewriteRecords(const NTFSDefragSchemeImpl& plan, MovedVolume& v, const Ref<ProgressCounter>& progress, u32 step) {
    std::set<u32> only;
    if (!plan.moved.empty()) {
        only = plan.moved;
        only.insert(NTFS_BITMAP);
        only.insert(NTFS_BADCLUS);
    }
    bool ok = true;
    std::vector<u8> buf(v.rs);
    u32 rs = v.rs;
    u32 records = u32(v.recordBound);
    u32 perRecord = records ? step / records : 0;
    auto visit = [&](u32 rec) {
        if (progress) progress->setDone(2 * step + perRecord * rec);
        if (v.mftBitmap && !v.mftBitmap->testBit(rec)) return;
        if (!readRecord(v.mft, rec, buf)) return;
        Ref<NTFSRecord> r = NTFSRecord::create(v.vol, buf.data(), rs);
        if (!plan.remapRecord(r, v.clusters)) return;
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
        v.mft->seek(s64(u64(rec) * rs), false);
        if (v.mft->write(buf.data(), rs) != rs) ok = false;
        if (rec < 4) {
            v.mirror->seek(s64(u64(rec) * rs), false);
            if (v.mirror->position() != u64(rec) * rs || v.mirror->write(buf.data(), rs) != rs) ok = false;
        }
    };
    if (only.empty()) {
        for (u32 rec = 0; rec < records; rec++) visit(rec);
    } else {
        for (u32 rec : only)
            if (rec < records) visit(rec);
    }
    if (!v.mft->flush()) ok = failed("Couldn't write the MFT records back");
    return ok;
}

// The boot sector and its backup name the MFT's and the mirror's new places.
// Returns false at once when the main one cannot be written.
bool writeBootSectors(const Ref<BlockDev>& target, std::vector<u8>& boot, const MovedVolume& v, u64 endSec, bool* ok) {
    putLE64(&boot[NtfsBootSector::MFT_CLUSTER], firstLcn(v.mftRuns));
    putLE64(&boot[NtfsBootSector::MFT_MIRROR_CLUSTER], firstLcn(v.mirrRuns));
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
    if (target->write(backup, 1, boot.data()) != 1) *ok = failed("Couldn't write the backup boot sector");
    return true;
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
    MovedVolume v;
    v.vol = NTFSBootVolume::create(target, boot.data(), bs);
    if (!v.vol) return failed("Target boot sector is not NTFS");
    if (!planFitsVolume(*this, *v.vol)) return false;
    v.clusters = v.vol->clusterCount();
    v.rs = v.vol->recordSize();
    if (!openMft(*this, target, v) || !openMirrorAndBitmap(*this, v)) return false;

    bool ok = moveBitmapBits(*this, v, progress, step);
    if (!rewriteRecords(*this, v, progress, step)) ok = false;
    if (!writeBootSectors(target, boot, v, endSec, &ok)) return false;
    return ok;
}
