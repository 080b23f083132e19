/*
 * Fills a text list with the places an image can come from or go to, and translates between its
 * rows and (drive, partition) pairs. Rows go in through add(), which records the pair along with
 * the text, so lookups and enabled states work from that record and not from what the row says.
 * fill() rebuilds both and finishes with updateRowStates(), which measures each pair against the
 * source last given to setExcluded(). Headings carry the pair (-1, -1) and so yield no location.
 */
#include "duplora/i18n/TextIds.h"
#include "ImageLocationList.h"
#include "DrivePageParts.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "partition/Partition.h"

namespace {
constexpr u32 MB = 1048576;

// kind selects the heading text; typeMask has bit t set when drive type t belongs to the group.
struct VolumeGroup {
    u32 kind;
    u32 typeMask;
};
// The masks do not overlap and together cover all 32 bits, so a type from 0 to 31 falls into
// exactly one group: type 4 is bit 0x10, the second entry, while types 0, 1 and 6 upwards go to
// the last. The table's order is the order on the page.
constexpr VolumeGroup GROUPS[] = {{3, 0x8}, {4, 0x10}, {5, 0x20}, {2, 0x4}, {0, 0xFFFFFFC3}};

class ImageLocationListImpl : public ImageLocationList {
public:
    ImageLocationListImpl(const Ref<TextList>& l, bool targetRole) : list(l), target(targetRole) {}

    void fill(bool more) override {
        rows.clear(list);
        first = -1;
        u32 count = DplHW::driveCount();
        u64 minMB = DplHW::smallestDriveSizeMB(), maxMB = DplHW::largestDriveSizeMB();
        labels.reset();
        bool hosted = isHostedOnWindows();
        if (hosted) {
            // A first pass over the labels sets the column width, which must be known before the
            // first row text is put together.
            for (u32 k = 0; k < DplHW::getW32logDiskCount(); k++)
                if (Ref<Disk> v = DplHW::w32logDiskAt(k)) labels.widen(v->w32GetVolumeLabel());
            for (u32 i = 0; i < DplHW::getW32physDiskCount(); i++) {
                Ref<Disk> disk = DplHW::w32physDiskAt(i);
                if (!disk) continue;
                add(describeDrive(disk, i, count, minMB, maxMB), -1, -1, false);
                for (u32 k = 0; k < DplHW::getW32logDiskCount(); k++) {
                    Ref<Disk> v = DplHW::w32logDiskAt(k);
                    if (!v || !v->w32IsSameDrive(disk)) continue;
                    std::string row = labels.volumeStart(v) + formatSizeMBUnit(v->blockCount(), v->blockSize())->str() +
                                      dynamicMark(v);
                    if (target)
                        row += " - " + formatSize(v->w32GetSizeMB(), MB)->str() + " " +
                               pageText(Txt::AvailableWord)->str();
                    // The pair holds the volume's index in the drive list, not k, which counts
                    // logical disks only.
                    add(String::create(row), s32(DplHW::indexOfDrive(v)), -1, true);
                }
            }
            if (more)
                for (const VolumeGroup& g : GROUPS) addVolumeGroup(g);
        } else {
            for (u32 d = 0; d < count; d++)
                if (Ref<Disk> disk = DplHW::driveAt(d))
                    for (u32 j = 0; j < disk->partitionCount(); j++)
                        if (Ref<Partition> p = disk->getPartition(j)) labels.widen(p->label());
            for (u32 d = 0; d < count; d++) {
                Ref<Disk> disk = DplHW::driveAt(d);
                if (!disk) continue;
                add(pageText(Txt::Drive)->concat(" ")->concat(describeDrive(disk, d, count, minMB, maxMB)), -1, -1,
                    false);
                // A partition number that yields nothing gets no row, yet j goes on counting, so
                // the recorded number remains the one getPartition() takes.
                for (u32 j = 0; j < disk->partitionCount(); j++)
                    if (Ref<Partition> p = disk->getPartition(j)) addPartition(disk, p, d, j);
            }
        }
        if (hosted ? DplHW::getW32physDiskCount() == 0 : count == 0) add(pageText(Txt::NoDriveFound), -1, -1, !hosted);
        updateRowStates();
        list->clearSelection();
    }

    void setExcluded(s32 drive, s32 partition) override {
        // An unchanged source leaves the rows as they are and saves the overlap tests.
        if (drive == sourceDrive && partition == sourcePartition) return;
        sourceDrive = drive;
        sourcePartition = partition;
        updateRowStates();
    }
    s32 selectedDrive() override { return selectedLocation().first; }
    s32 selectedPartition() override { return selectedLocation().second; }
    std::vector<s32> selectedDrives() override { return selected(true); }
    std::vector<s32> selectedPartitions() override { return selected(false); }
    void selectPartition(s32 drive, s32 partition) override {
        s32 row = rowOfLocation(drive, partition);
        if (row < 0) list->clearSelection();
        else list->selectRow(u32(row));
    }
    std::pair<s32, s32> locationOfRow(u32 row) override { return rows.at(row); }
    s32 rowOfLocation(s32 drive, s32 partition) override {
        // Headings are recorded as (-1, -1), so a search for "no location" would otherwise find
        // the first heading.
        if (drive < 0) return -1;
        // With drive 0 holding two partitions, row 0 is its heading, row 1 is (0, 0) and row 2 is
        // (0, 1), so a search for (0, 1) returns 2.
        for (u32 r = 0; r < rows.drives.size(); r++)
            if (rows.at(r) == std::pair<s32, s32>(drive, partition)) return s32(r);
        return -1;
    }
    s32 firstDrive() override { return first; }

private:
    void addPartition(const Ref<Disk>& disk, const Ref<Partition>& p, u32 d, u32 j) {
        std::string row = LabelColumn::partitionPrefix(p)->str() +
                          describePartition(p, j, disk->partitionCount(), DplHW::smallestPartitionSizeMB(),
                                            DplHW::largestPartitionSizeMB(), labels.text(p->label()))
                              ->str();
        // Free space is told only for file system codes 0 and 1, those that can take an image.
        if (target && p->fsCodeA() <= 1) {
            u64 free = p->freeSectors();
            u32 b = disk->blockSize();
            pageDebugLine("Can Store, Free Space: " + std::to_string(free) +
                          ", Disk's Blocksize: " + std::to_string(b));
            // The free space is counted in 512-byte sectors whatever the disk's block size.
            row += " - " + formatSize(free, 512)->str() + " " + pageText(Txt::AvailableWord)->str();
        }
        // Set once per fill(), so it names the first drive that has a partition row; a drive with
        // only a heading does not count.
        if (first < 0) first = s32(d);
        add(String::create(row), s32(d), s32(j), true);
    }

    void addVolumeGroup(const VolumeGroup& g) {
        // The heading is added with the first matching volume, so an empty group leaves no trace.
        bool headed = false;
        for (u32 k = 0; k < DplHW::getW32logDiskCount(); k++) {
            Ref<Disk> v = DplHW::w32logDiskAt(k);
            // A null volume gets 32, which the next test refuses. Types from 32 up must be sorted
            // out before the shift, because shifting a 32-bit value that far is undefined.
            u32 type = v ? v->w32GetDriveType() : 32;
            // a volume that cannot be read as a device (a folder, say) and lies on no drive
            bool noDevice = v && (v->blockSize() == 0 || v->blockCount() == 0);
            if (!v || type >= 32 || !(g.typeMask & (1u << type)) || !noDevice || v->w32GetVolumeDiskCount() != 0)
                continue;
            if (!headed) {
                add(w32DriveTypeText(g.kind, true), -1, -1, false);
                headed = true;
            }
            std::string row = labels.volumeStart(v);
            if (target) {
                pageDebugLine("freeSpace = " + std::to_string(v->w32GetFreeSpaceMB()));
                pageDebugLine("logDisk->blockSize() = " + std::to_string(v->blockSize()));
                row += formatSize(v->w32GetFreeSpaceMB(), MB)->str() + " " + pageText(Txt::FreeWord)->str() + " - " +
                       formatSize(v->w32GetSizeMB(), MB)->str() + " " + pageText(Txt::AvailableWord)->str();
            }
            add(String::create(row), s32(DplHW::indexOfDrive(v)), -1, true);
        }
    }

    void add(const Ref<String>& text, s32 drive, s32 partition, bool enabled) {
        rows.add(list, text, drive, partition, enabled);
    }

    std::pair<s32, s32> selectedLocation() {
        // This local hides the member rows; locationOfRow() below reads the member.
        std::vector<u32> rows = list->selectedRows();
        if (DplHW::driveCount() == 0 || rows.empty()) return {-1, -1};
        return locationOfRow(rows.back());
    }
    std::vector<s32> selected(bool drives) { return rows.selected(list, drives); }

    // Whether a hosted volume row lies on the source: the source volume
    // itself, or a volume of the source's physical drive (the whole drive or
    // one of its partitions; a volume is a window of its drive).
    bool onHostedSource(const Ref<Disk>& v) {
        if (sourceDrive < 0 || !v || !v->w32IsLogical()) return false;
        Ref<Disk> s = DplHW::driveAt(u32(sourceDrive));
        if (!s) return false;
        // When the source is itself a volume, only that volume is off; its neighbours on the same
        // physical drive can still be chosen.
        if (s->w32IsLogical()) return sourcePartition == -1 && v == s;
        return v->w32IsSameDrive(s);
    }

    void updateRowStates() {
        bool hosted = isHostedOnWindows();
        Ref<Partition> src;
        // src stays null for a whole-drive source, where comparing drive numbers is enough, and on
        // Windows, where rows have no partition.
        if (!hosted && sourceDrive >= 0 && sourcePartition >= 0)
            if (Ref<Disk> d = DplHW::driveAt(u32(sourceDrive))) src = d->getPartition(u32(sourcePartition));
        for (u32 r = 0; r < list->rowCount(); r++) {
            auto [d, q] = locationOfRow(r);
            if (hosted) {
                // d < 0 is tested first, so a heading's -1 is not turned into a huge unsigned
                // index.
                bool off =
                    d < 0 || (d == sourceDrive && q == sourcePartition) || onHostedSource(DplHW::driveAt(u32(d)));
                list->setRowEnabled(r, !off);
                continue;
            }
            if (d < 0) continue;  // heading rows and the no-drive row keep their state
            Ref<Disk> disk = DplHW::driveAt(u32(d));
            Ref<Partition> p = disk ? disk->getPartition(u32(q)) : nullptr;
            // A source partition of -1 means the whole drive and turns off each of its partitions.
            // With source (0, 1), row (0, 1) is off by its number and (0, 0) only if the two
            // overlap. Gap rows are off even without a source.
            bool off = (d == sourceDrive && (sourcePartition == -1 || q == sourcePartition)) ||
                       (src && p && src->overlaps(p)) || (p && p->entry().type == Partition::TYPE_GAP);
            list->setRowEnabled(r, !off);
        }
    }

    Ref<TextList> list;
    bool target;
    // The pair of each row, filled along with the list; whoever adds a row must go through add()
    // to keep the two aligned.
    LocationRows rows;
    s32 sourceDrive = -1, sourcePartition = -1;
    s32 first = -1;
    LabelColumn labels;
};
}  // namespace

Ref<ImageLocationList> ImageLocationList::create(const Ref<TextList>& list, bool target) {
    return Ref<ImageLocationList>(new ImageLocationListImpl(list, target));
}
