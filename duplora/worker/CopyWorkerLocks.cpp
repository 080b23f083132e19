// Locking the hosted volumes before a copy and releasing them after it.
#include "CopyWorkerImpl.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/Shadow.h"
#include "platform/blockdevsvc/FileLocks.h"

using namespace copyworker;

namespace {
// Number 0 gives 'A', so 2 gives 'C'. The result is a letter only for numbers below 26.
char letterOf(const Ref<Disk>& v) { return char('A' + v->w32GetWindowsDriveNr()); }
// Callers must assign the result back, since the joined string is returned.
Ref<String> append(const Ref<String>& s, char c) { return s->concat(std::string(1, c).c_str()); }
}

// Finds the logical volumes that have at least part of their blocks on physical drive d, by
// comparing drive numbers. A null disk gives an empty list.
std::vector<Ref<Disk>> volumesOf(const Ref<Disk>& d, u32 letter, u32 kind) {
    std::vector<Ref<Disk>> out;
    if (!d) return out;
    u32 nr = d->w32GetWindowsDriveNr();
    for (u32 i = 0; i < DplHW::getW32logDiskCount(); ++i) {
        Ref<Disk> v = DplHW::w32logDiskAt(i);
        if (!v || !v->w32IsLogical()) continue;
        // The letter narrows the search only when the kind is not a whole drive and the letter is
        // known. With NONE, a partition selection still yields the volumes of the whole drive.
        if (kind != DRIVE_TYPE && letter != NONE && letter != v->w32GetWindowsDriveNr()) continue;
        for (u32 k = 0; k < v->w32GetVolumeDiskCount(); ++k)
            if (v->w32GetVolumeDiskNr(k) == nr) {
                out.push_back(v);
                // A volume may lie on the same disk with several extents; stopping at the first
                // match keeps it in the list once.
                break;
            }
    }
    return out;
}

// A dismount is requested only if the plain lock fails, because it takes the volume away from
// programs that still use it. There is one retry, and the answer comes from the volume's lock
// state.
bool CopyWorkerImpl::lockWithDismount(const Ref<Disk>& v) {
    v->w32Lock();
    if (!v->w32IsLocked()) {
        v->w32RequestDismount();
        v->w32Lock();
    }
    return v->w32IsLocked();
}

// From here on whatever reads sourceDisk, createCopySource included, gets the snapshot and not the
// disk that was selected.
void CopyWorkerImpl::replaceSource(const Ref<Disk>& shadow) {
    sourceDisk = shadow;
    sourceShadow = true;
}

// Locks the targets first and then the source, leaving the outcome in allLocks and the failure
// lists. Locks already gained are not given back on failure; releaseVolumes does that.
// resolveVolumes must have run, as the target letters and indexes come from it.
void CopyWorkerImpl::lockVolumes() {
    bool shadowAllowed = optOn(Opt::Vss);
    // Taking the snapshot before trying a lock needs both options; with Vss alone the snapshot is
    // the fallback after a failed lock.
    bool shadowFirst = shadowAllowed && optOn(Opt::VolumesUsable);
    log()->str("srcPartitionAsLetter = ").num(sourceLetter).endl();
    writeFailures = String::create("");
    readFailures = String::create("");
    lockedDrives = String::create("");
    unwritable = String::create("");
    if (lockTargetsRequested) {
        log()->str("make write lock for destination drives").endl();
        // The loop carries on after a failure, so that the lists name all the targets that could
        // not be locked.
        for (size_t i = 0; i < targetIndexes.size(); ++i) {
            Ref<Disk> t = DplHW::driveAt(targetIndexes[i]);
            if (!t) continue;
            // a drive opened read-only (no permission, a read-only file) takes no copy
            Ref<BlockDev> dev = t->getDevice();
            if (dev && (dev->getFlags() & FLAG_READ_ONLY)) {
                Ref<String> path = dev->name();
                // Names are joined with a comma, as in "a, b"; a device without a name appears as
                // "?".
                unwritable =
                    unwritable->concat(unwritable->isEmpty() ? "" : ", ")->concat(path ? path : String::create("?"));
                continue;
            }
            // A logical target is its own single volume. For a physical one the letter kept by
            // resolveVolumes limits the locks to the chosen partition's volume.
            std::vector<Ref<Disk>> vols =
                t->w32IsLogical() ? std::vector<Ref<Disk>>{t} : volumesOf(t, targetLetters[i], targetType);
            for (const Ref<Disk>& v : vols) {
                log()->str("Lock Volume = ").chr(letterOf(v)).endl();
                if (!lockWithDismount(v)) {
                    // Letters are strung together without separator, so failures on D and E read
                    // "DE".
                    writeFailures = append(writeFailures, letterOf(v));
                    log()->str("Write Lock failed").endl();
                }
            }
            // a drive without volumes is locked as a whole, and named when that fails
            if (vols.empty() && !t->w32IsLogical()) {
                log()->str("Lock Drive = ").num(targetIndexes[i]).endl();
                if (!t->w32Lock() || !t->w32IsLocked()) {
                    Ref<BlockDev> dev = t->getDevice();
                    Ref<String> path = dev ? dev->name() : nullptr;
                    // Gives for example "drive 1", followed by the device name in brackets when
                    // there is one.
                    std::string name = "drive " + std::to_string(t->w32GetWindowsDriveNr());
                    if (path && !path->isEmpty()) name += " (" + path->str() + ")";
                    lockedDrives = lockedDrives->concat(lockedDrives->isEmpty() ? "" : ", ")->concat(name.c_str());
                }
            }
        }
        if (!writeFailures->isEmpty() || !lockedDrives->isEmpty() || !unwritable->isEmpty()) {
            // The source is not tried once a target has failed, and targetsLocked is not set.
            allLocks = false;
            return;
        }
        targetsLocked = true;
    }
    if (!lockSourceRequested) {
        // A source lock that was not asked for does not count as a failure.
        allLocks = true;
        return;
    }
    log()->str("make read lock for source drives").endl();
    // The result comes back through readFailures, and sourceDisk may have been replaced by a
    // snapshot.
    lockSource(shadowFirst, shadowAllowed);
    if (readFailures->isEmpty()) {
        sourceLocked = true;
        allLocks = true;
    } else {
        allLocks = false;
    }
}

// Gets a stable source either by locking its volumes or by reading from a snapshot; shadowFirst
// decides which is tried first. Letters left in readFailures mean that neither worked.
void CopyWorkerImpl::lockSource(bool shadowFirst, bool shadowAllowed) {
    Ref<Disk> s = sourceDisk;
    if (!s) return;
    if (s->w32IsLogical()) {
        log()->str("Lock Logical Drive").endl();
        if (shadowFirst) {
            // With a snapshot in hand the volume itself is not locked.
            if (Ref<Disk> shadow = SnapshotVolume::create(s)) return replaceSource(shadow);
            s->w32Lock();
            if (!s->w32IsLocked()) readFailures = append(readFailures, letterOf(s));
            return;
        }
        s->w32Lock();
        if (s->w32IsLocked()) return;
        // The snapshot is tried here only because the lock has just failed.
        if (shadowAllowed)
            if (Ref<Disk> shadow = SnapshotVolume::create(s)) return replaceSource(shadow);
        readFailures = append(readFailures, letterOf(s));
        return;
    }
    log()->str("Lock Physical Drive/Partition").endl();
    // The snapshot is given a letter only for a partition source whose partition number is known;
    // otherwise it gets NONE.
    u32 letter = sourceType == PARTITION_TYPE && sourcePart != NONE ? sourceLetter : NONE;
    // Unlike lockWithDismount, this makes one attempt per volume and requests no dismount of the
    // source.
    auto lockEach = [&] {
        for (const Ref<Disk>& v : volumesOf(s, sourceLetter, sourceType)) {
            v->w32Lock();
            log()->str("dep Volume letter = ").chr(letterOf(v)).endl();
            log()->str("dep Volume locked = ").str(v->w32IsLocked() ? "true" : "false").endl();
            if (!v->w32IsLocked()) readFailures = append(readFailures, letterOf(v));
        }
    };
    if (shadowFirst) {
        if (Ref<Disk> shadow = SnapshotDisk::create(s, letter)) return replaceSource(shadow);
        lockEach();
        if (!readFailures->isEmpty())
            if (Ref<Disk> shadow = SnapshotDisk::create(s, letter)) {
                replaceSource(shadow);
                // The snapshot makes the failed locks irrelevant; without this reset lockVolumes
                // would still report failure.
                readFailures = String::create("");
            }
        return;
    }
    // This loop only logs the known volumes and changes no state.
    for (u32 i = 0; i < DplHW::getW32logDiskCount(); ++i)
        if (Ref<Disk> v = DplHW::w32logDiskAt(i); v && v->w32IsLogical()) {
            log()->str("log disk check = ").num(v->w32GetWindowsDriveNr()).endl();
            log()->str("srcPartitionAsLetter = ").num(sourceLetter).endl();
        }
    lockEach();
    if (!readFailures->isEmpty() && shadowAllowed)
        if (Ref<Disk> shadow = SnapshotDisk::create(s, letter)) {
            replaceSource(shadow);
            readFailures = String::create("");
        }
}

// Order matters: written data is flushed first, target volumes are dismounted while their locks
// are still due for release, and the unlocking comes last.
void CopyWorkerImpl::releaseVolumes() {
    bool hosted = isHostedOnWindows();
    // Works from targetDisks, so a missing disk or an index past its end yields no volumes.
    auto targetVolumes = [&](size_t i) {
        Ref<Disk> t = i < targetDisks.size() ? targetDisks[i] : nullptr;
        if (!t) return std::vector<Ref<Disk>>{};
        return t->w32IsLogical() ? std::vector<Ref<Disk>>{t} : volumesOf(t, targetLetters[i], targetType);
    };
    if (hosted && targetType != IMAGE_TYPE)
        for (const Ref<Disk>& t : targetDisks) {
            if (!t) continue;
            log()->str("Disk Update for win drive ").num(t->w32GetWindowsDriveNr()).endl();
            t->w32Flush();
            t->w32RequestUpdate();
        }
    if (targetType != IMAGE_TYPE)
        for (size_t i = 0; i < targetDisks.size(); ++i)
            for (const Ref<Disk>& v : targetVolumes(i)) {
                v->w32RequestDismount();
                log()->str("DISMOUNT for win log drive ").num(v->w32GetWindowsDriveNr()).endl();
            }
    if (sourceType != IMAGE_TYPE && sourceDisk) {
        // After replaceSource this is the snapshot disk, not the selected one.
        std::vector<Ref<Disk>> vols = sourceDisk->w32IsLogical() ? std::vector<Ref<Disk>>{sourceDisk}
                                                                 : volumesOf(sourceDisk, sourceLetter, sourceType);
        for (const Ref<Disk>& v : vols) {
            v->w32Unlock();
            log()->str("UNLOCK for win log drive ").num(v->w32GetWindowsDriveNr()).endl();
        }
    }
    if (targetType != IMAGE_TYPE) {
        for (size_t i = 0; i < targetDisks.size(); ++i)
            for (const Ref<Disk>& v : targetVolumes(i)) {
                v->w32Unlock();
                log()->str("UNLOCK for win log drive ").num(v->w32GetWindowsDriveNr()).endl();
            }
        // Logical targets were unlocked in the loop above; this covers physical drives, which
        // lockVolumes locks as a whole when they have no volumes.
        for (const Ref<Disk>& t : targetDisks)
            if (t && !t->w32IsLogical()) {
                log()->str("UPDATE for win log drive ").num(t->w32GetWindowsDriveNr()).endl();
                t->w32RequestUpdate();
                t->w32Unlock();
            }
    }
    // A check for the log only: volumes still locked are reported, not unlocked.
    for (u32 i = 0; i < DplHW::getW32logDiskCount(); ++i)
        if (Ref<Disk> v = DplHW::w32logDiskAt(i); v && v->w32IsLocked())
            log()->str("Error Drive still locked = ").num(v->w32GetWindowsDriveNr()).endl();
}

void CopyWorkerImpl::clearTargetBootBlocks() {
    for (u32 i = 0; i < targetDisks.size(); ++i) clearTargetBootBlock(i);
}

// Marks the target as reached for every target type; the zeroing further down is limited to whole
// drives on a Windows host.
void CopyWorkerImpl::clearTargetBootBlock(u32 index) {
    targetTouched = true;
    {
        // The mutex guards reached and copyBegun, which targetReached also reads.
        std::lock_guard<std::mutex> g(reachedLock);
        if (index < reached.size()) reached[index] = true;
    }
    // Block 0 of a drive holds its partition table, so clearing it for a partition target would
    // lose the neighbouring partitions too.
    if (!isHostedOnWindows() || targetType != DRIVE_TYPE || index >= targetDisks.size()) return;
    const Ref<Disk>& t = targetDisks[index];
    if (!t) return;
    std::vector<u8> zero(t->blockSize(), 0);
    t->write(0, 1, zero.data());
    // The flush precedes the update request so that the drive is looked at again with the zeros
    // already written.
    t->w32Flush();
    t->w32RequestUpdate();
}

// Until clearTablesBeforeFirstWrite has run, the answer is true for whatever index is asked;
// afterwards it follows the flags, and an index out of range is false.
bool CopyWorkerImpl::targetReached(u32 target) {
    std::lock_guard<std::mutex> g(reachedLock);
    if (!copyBegun) return true;
    return target < reached.size() && reached[target];
}

void CopyWorkerImpl::clearTablesBeforeFirstWrite() {
    {
        // From here on a target counts as reached only once the task accepts it;
        // a copy whose task could not be made reached none.
        std::lock_guard<std::mutex> g(reachedLock);
        reached.assign(targetDisks.size(), false);
        copyBegun = true;
    }
    if (!task) return;
    // The old table goes only once the task has accepted the target, so that
    // a refused copy leaves the target as it was.
    CopyWorkerImpl* self = this;
    // The callback holds a plain pointer, so this object must outlive the task's use of it.
    task->setBeforeFirstWrite([self](u32 target) { self->clearTargetBootBlock(target); });
}
