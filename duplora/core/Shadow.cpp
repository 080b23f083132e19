/*
 * Makes shadow copies of hosted volumes and presents them as drives, either alone or laid over the
 * physical drive that holds the volumes. shadowVolumes does the central work: it creates one
 * snapshot set for the given letters, mounts each copy and appends it to the drive list. The two
 * create factories build on it and wrap the result in a view that keeps the identity of the live
 * device but reads from the copy. DplHW holds the current snapshot set, and each new attempt
 * replaces it.
 */
#include "Shadow.h"
#include "DplHW.h"
#include "Hosted.h"
#include "platform/blockdevsvc/BlockDevForwarder.h"
#include "platform/textio/StdIO.h"
#include "platform/windiskadmin/W32BlockDevAdmin2.h"

namespace {
Ref<String> volumePath(u32 letter) {
    // Letter index 0 gives "A:\" and 4 gives "E:\"; the same string later keys the lookup in the
    // snapshot set.
    char p[4] = {char('A' + letter), ':', '\\', 0};
    return String::create(p);
}

// The identity, size and flags of one device, the data of another.
class ReadOnlyView : public BlockDevForwarder {
public:
    explicit ReadOnlyView(const Ref<BlockDev>& identity) : BlockDevForwarder(identity) {}
    // Both writes report zero blocks and forward nothing, so the live device is not written
    // through them.
    u32 writeShared(u64, u32, u32) override { return 0; }
    u32 write(u64, u32, const void*) override { return 0; }
    // The data is not the identity device's: its cache is not this view's.
    bool dropCache(u64, u64) override { return false; }
};

class SnapshotDiskImpl final : public SnapshotDisk, public ReadOnlyView {
public:
    SnapshotDiskImpl(const Ref<BlockDev>& drive, const std::vector<Extent>& e) : ReadOnlyView(drive), extents(e) {}

    // Serves just the first stretch of the range that lies on one device; the caller repeats for
    // the rest. With an extent at 100 of length 50, blocks 140 to 159 give the copy's block 40 and
    // a count of 10, and the next call, at 150, gets the drive itself.
    Ref<BlockDev> mapRange(u64 b, u32 n, u64* first, u32* count) override {
        for (const Extent& e : extents)
            if (e.start <= b && b - e.start < e.length) {
                *first = b - e.start;
                *count = u32(std::min<u64>(n, e.length - (b - e.start)));
                return e.device;
            }
        // Outside the extents the block number stays as it is, but the count stops at the nearest
        // extent ahead: 20 blocks from 90 become 10 when an extent starts at 100.
        u32 c = n;
        for (const Extent& e : extents)
            if (e.start > b && e.start - b < c) c = u32(e.start - b);
        *first = b;
        *count = c;
        return inner;
    }
    u32 read(u64 b, u32 n, void* buffer) override {
        // This address asks for the drive's identification, not for a block, so it must not be
        // mapped to an extent.
        if (b == IDENTIFY_LBA) return inner->read(b, n, buffer);
        u8* p = static_cast<u8*>(buffer);
        u32 total = 0;
        while (n > 0) {
            u64 first = 0;
            u32 count = 0;
            Ref<BlockDev> dev = mapRange(b, n, &first, &count);
            if (!count) break;
            total += dev->read(first, count, p);
            // Moves on by the whole piece even if fewer blocks were read, so the following pieces
            // still land at their right place in the buffer.
            n -= count;
            b += count;
            p += u64(count) * blockSize();
        }
        return total;
    }
    u32 readShared(u64 b, u32 n, u32 off) override {
        // The shared buffer belongs to this view, not to the devices below, because one request
        // may be split between several of them. No window means no blocks read.
        u8* w = shared.window(n, blockSize(), off);
        return w ? read(b, n, w) : 0;
    }
    bool attachSharedBuffer(const Ref<PMem>& buffer) override { return shared.attach(buffer); }

private:
    std::vector<Extent> extents;
    SharedBufferHelper shared;
};

// One device serves the whole volume, so block numbers need no mapping and the shared buffer can
// be attached straight to the copy.
class SnapshotVolumeImpl final : public SnapshotVolume, public ReadOnlyView {
public:
    SnapshotVolumeImpl(const Ref<BlockDev>& live, const Ref<BlockDev>& shadow) : ReadOnlyView(live), copy(shadow) {}
    u32 read(u64 b, u32 n, void* buffer) override { return copy->read(b, n, buffer); }
    u32 readShared(u64 b, u32 n, u32 off) override { return copy->readShared(b, n, off); }
    bool attachSharedBuffer(const Ref<PMem>& buffer) override { return copy->attachSharedBuffer(buffer); }

private:
    Ref<BlockDev> copy;
};
}

Ref<TList<Ref<Disk>>> shadowVolumes(const std::vector<u32>& letters) {
    // Comes before the checks, so that a call that fails early does not leave an earlier set
    // registered.
    DplHW::setSnapshotSet(nullptr);
    Ref<CharPrinter> out = StdIO::out();
    out->dec().str("w32volumeShadow:").endl();
    if (!isHostedOnWindows() || letters.empty()) return nullptr;
    std::vector<Ref<String>> paths;
    for (u32 l : letters) {
        out->str("w32volumeShadow: getDisk Nr ").num(l).endl();
        paths.push_back(volumePath(l));
        out->str("w32volumeShadow: w32Path = ").str(paths.back()).endl();
    }
    VolumeSnapshotSetError error;
    // All volumes go into one set, so their copies belong to the same moment.
    Ref<VolumeSnapshotSet> set = VolumeSnapshotSet::create(paths, &error);
    DplHW::setSnapshotSet(set);
    out->str("w32volumeShadow: vss = ").num(set ? 1 : 0).endl();
    if (!set) {
        out->str("w32volumeShadow: ").str(error.text).endl();
        return nullptr;
    }
    Ref<W32BlockDevAdmin2> admin = W32BlockDevAdmin2::create(1);
    Ref<TList<Ref<Disk>>> result = TList<Ref<Disk>>::create();
    for (const Ref<String>& p : paths) {
        Ref<String> vssPath = set->shadowPath(p);
        out->str("w32volumeShadow: w32VssPath = ").str(vssPath ? vssPath->str() : std::string()).endl();
        // The copy of "E:\" is mounted as "VSSE:\", a name distinct from the live volume's.
        // Disk::create opens it by that name, so the mount has to come first.
        Ref<String> velnarPath = String::create("VSS")->concat(p);
        out->str("w32volumeShadow: velnarPath = ").str(velnarPath).endl();
        if (!admin->mount(vssPath, velnarPath)) return nullptr;
        out->str("w32volumeShadow: mounted").endl();
        Ref<Disk> s = Disk::create(velnarPath);
        if (!s) return nullptr;
        u32 i = DplHW::appendDrive(s);
        out->str("w32volumeShadow: vss disk at index ").num(i).endl();
        // The result keeps the order of letters; SnapshotDisk::create pairs the two by position.
        result->add(s);
    }
    return result;
}

u32 shadowVolume(u32 driveIndex) {
    Ref<Disk> d = DplHW::driveAt(driveIndex);
    if (!isHostedOnWindows() || !d || !d->w32IsLogical()) {
        // This path does not reach shadowVolumes, so the earlier set is dropped here.
        DplHW::setSnapshotSet(nullptr);
        return DplHW::NONE;
    }
    Ref<TList<Ref<Disk>>> disks = shadowVolumes({d->w32GetWindowsDriveNr()});
    if (!disks || disks->size() != 1) return DplHW::NONE;
    return DplHW::indexOfDrive(disks->get(0));
}

Ref<SnapshotDisk> SnapshotDisk::createOver(const Ref<BlockDev>& drive, const std::vector<Extent>& extents) {
    if (!drive) return nullptr;
    return Ref<SnapshotDisk>(new SnapshotDiskImpl(drive, extents));
}

// Collects the volumes on this drive, has them copied as one set, and lays each copy over the
// place its volume takes on the drive. Skipped volumes, such as locked ones, get no extent, so
// their blocks are read from the live drive.
Ref<Disk> SnapshotDisk::create(const Ref<Disk>& p, u32 letter) {
    if (!p || p->w32IsLogical()) return nullptr;
    Ref<CharPrinter> out = StdIO::out();
    out->dec().str("Make VSS DISK").endl();
    std::vector<u32> letters;
    std::vector<Ref<Disk>> selected;
    for (u32 i = 0; i < DplHW::getW32logDiskCount(); ++i) {
        Ref<Disk> w = DplHW::w32logDiskAt(i);
        if (!w || !w->w32IsSameDrive(p)) continue;
        out->str("Volumes overlaps = ").chr(char('A' + w->w32GetWindowsDriveNr())).endl();
        out->str("Volume locked = ").str(w->w32IsLocked() ? "true" : "false").endl();
        if (w->w32IsLocked() || (letter != DplHW::NONE && letter != w->w32GetWindowsDriveNr())) continue;
        // Tested after the selection, so a spanning volume that was not chosen does no harm. A
        // chosen one ends the attempt, since a single extent on this drive cannot describe it.
        if (w->w32GetVolumeDiskCount() > 1) return nullptr;
        out->str("Volume added to snapshot set").endl();
        letters.push_back(w->w32GetWindowsDriveNr());
        selected.push_back(w);
    }
    if (selected.empty()) return nullptr;
    Ref<TList<Ref<Disk>>> shadows = shadowVolumes(letters);
    // Copies and volumes are matched by index below, so the counts must agree.
    if (!shadows || shadows->size() != selected.size()) return nullptr;
    Ref<W32BlockDevAdmin2> admin = W32BlockDevAdmin2::create(1);
    std::vector<Extent> extents;
    for (u32 i = 0; i < selected.size(); ++i) {
        // Asks for the live volume's place on the drive; block 0 of the copy belongs at that
        // start. More or fewer than one range cannot be mapped.
        std::vector<PartitionExtent> at = admin->location(selected[i]->getName());
        if (at.size() != 1) return nullptr;
        extents.push_back({shadows->get(i)->getDevice(), at[0].start, at[0].length});
    }
    return Disk::create(createOver(p->getDevice(), extents), p->getName());
}

// Goes through the drive list: shadowVolume appends the copy and gives its index, from which the
// disk is fetched again. The new disk carries the live volume's name, and the copy also remains in
// the list as a drive of its own.
Ref<Disk> SnapshotVolume::create(const Ref<Disk>& w) {
    if (!w || !w->w32IsLogical()) return nullptr;
    u32 i = shadowVolume(DplHW::indexOfDrive(w));
    Ref<Disk> shadow = i == DplHW::NONE ? nullptr : DplHW::driveAt(i);
    if (!shadow) return nullptr;
    return Disk::create(Ref<BlockDev>(new SnapshotVolumeImpl(w->getDevice(), shadow->getDevice())), w->getName());
}
