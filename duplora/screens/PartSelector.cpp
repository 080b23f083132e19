/*
 * Shows the partition page: a list of header rows and location rows, a column with drive
 * information and, when hosted on Windows, a check button that switches the view. fill reads the
 * drive list and rebuilds the rows; updateRowStates then decides which rows can be chosen, from
 * the excluded location that setExcludedPartition stores. Events arrive at one handler, which
 * refills the list or updates the drive information and tells the listener. build must run before
 * fill, as fill needs the list.
 */
#include "duplora/i18n/TextIds.h"
#include "PartSelector.h"
#include "widgets/Spacer.h"
#include "widgets/Container.h"
#include "widgets/CheckButton.h"
#include "DrivePageParts.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "partition/Partition.h"
#include "windowsys/layouts/BoxLayout.h"
#include "widgets/WidgetEvents.h"

namespace {
class PartSelectorImpl : public PartSelector, public EventHdlr {
public:
    PartSelectorImpl(const Ref<SelectionListener>& l, bool targetRole) : target(targetRole), listener(l) {
        // build hands out Refs to this object before its creator holds one; the lock keeps the
        // count from falling to zero when those temporary Refs end.
        lockRef();
        build();
        fill();
        unlockRef();
    }
    Ref<Comp> comp() override { return page->comp(); }

    s32 selectedDrive() override { return current().first; }
    s32 selectedPartition() override { return current().second; }
    std::vector<u32> selectedDrives() override { return selected(true); }
    std::vector<u32> selectedPartitions() override { return selected(false); }
    void setExcludedPartition(s32 drive, s32 partition) override {
        if (drive == excludedDrive && partition == excludedPartition) return;
        excludedDrive = drive;
        excludedPartition = partition;
        updateRowStates();
    }
    // Tells whether there is something to choose, not whether a row is chosen: one enabled row
    // with a drive is enough, and header rows have drive -1. Hosted on Windows the answer is
    // always yes.
    bool hasSelection() override {
        if (isHostedOnWindows()) return true;
        for (u32 r = 0; r < list->rowCount(); r++)
            if (rowLocation(r).first >= 0 && list->isRowEnabled(r)) return true;
        return false;
    }
    bool listOption() override { return listOptionButton && listOptionButton->isChecked(); }
    void setListOption(bool on) override {
        if (listOptionButton) listOptionButton->setChecked(on);
    }
    u32 rowCount() override { return list->rowCount(); }
    Ref<String> rowText(u32 row) override { return list->rowText(row); }
    bool isRowEnabled(u32 row) override { return list->isRowEnabled(row); }
    std::pair<s32, s32> rowLocation(u32 row) override { return rows.at(row); }

    void fill() override {
        rows.clear(list);
        u32 count = DplHW::driveCount();
        u64 minMB = DplHW::smallestDriveSizeMB(), maxMB = DplHW::largestDriveSizeMB();
        labels.reset();
        s32 first = -1;
        std::vector<Ref<Disk>> drives;
        bool hosted = isHostedOnWindows();
        if (hosted) {
            for (u32 i = 0; i < DplHW::getW32physDiskCount(); i++)
                if (Ref<Disk> d = DplHW::w32physDiskAt(i)) drives.push_back(d);
        } else {
            for (u32 i = 0; i < count; i++)
                if (Ref<Disk> d = DplHW::driveAt(i)) drives.push_back(d);
        }
        volumesView = hosted && !listOption();
        // labels sees every label of the view before the first row text is built from it; a row
        // made earlier would be laid out for a narrower column.
        if (volumesView) {
            for (u32 j = 0; j < DplHW::getW32logDiskCount(); j++)
                if (Ref<Disk> v = DplHW::w32logDiskAt(j)) labels.widen(v->w32GetVolumeLabel());
        } else {
            for (const Ref<Disk>& d : drives)
                for (u32 p = 0; p < d->partitionCount(); p++)
                    if (Ref<Partition> part = d->getPartition(p)) labels.widen(part->label());
        }
        for (u32 b = 0; b < drives.size(); b++) {
            const Ref<Disk>& disk = drives[b];
            // Hosted, drives holds the physical disks only, so their place in the drive list is
            // looked up; b is just the place among them.
            s32 drive = hosted ? s32(DplHW::indexOfDrive(disk)) : s32(b);
            // A header row carries no location and is disabled, so it does not count as a drive in
            // hasSelection or updateRowStates.
            add(pageText(Txt::Drive)->concat(" ")->concat(describeDrive(disk, b, count, minMB, maxMB)), -1, -1, false);
            if (volumesView) {
                for (u32 j = 0; j < DplHW::getW32logDiskCount(); j++) {
                    Ref<Disk> volume = DplHW::w32logDiskAt(j);
                    // A volume is itself an entry of the drive list, so its row names the volume's
                    // own index with partition -1, the form for a whole drive.
                    if (volume && volume->w32IsSameDrive(disk))
                        add(volumeRow(volume), s32(DplHW::indexOfDrive(volume)), -1, true);
                }
                continue;
            }
            for (u32 p = 0; p < disk->partitionCount(); p++) {
                Ref<Partition> part = disk->getPartition(p);
                if (!part) continue;
                add(partitionRow(disk, part, p), drive, s32(p), true);
                // first remembers the first drive that got a partition row, whose information is
                // shown before anything is chosen. The volumes view never sets it.
                if (first < 0) first = drive;
            }
        }
        if (drives.empty()) add(pageText(Txt::NoDriveFound), -1, -1, !volumesView);
        else if (first >= 0) parts.showDriveInfo(DplHW::driveAt(u32(first)));
        updateRowStates();
        list->clearSelection();
    }

    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override {
        if (parts.isKey(node, ev)) return;
        Ref<CheckButtonEv> check = CheckButtonEv::cast(ev);
        // A switch of view replaces the rows, so the old selection has no meaning; fill rebuilds
        // the list and clears it.
        if (check && listOptionButton && check->button() == Ref<CheckButtonInt>(listOptionButton)) {
            fill();
            return;
        }
        if (parts.handled(ev, selectedDrive(), selectedDrives())) return;
        std::vector<u32> rows = list->selectedRows();
        if (!rows.empty()) {
            // With several rows selected the last one decides which drive is described. A row
            // without a location gives -1 and leaves the information as it is.
            s32 drive = rowLocation(rows.back()).first;
            Ref<Disk> disk = drive >= 0 ? DplHW::driveAt(u32(drive)) : nullptr;
            // A volume's row describes the physical drive beneath it; when none is found the
            // volume itself is shown.
            if (disk && isHostedOnWindows() && disk->w32IsLogical())
                if (Ref<Disk> physical = disk->w32GetPhysicalDisk()) disk = physical;
            if (disk) parts.showDriveInfo(disk);
        }
        if (Ref<SelectionListener> l = listener.get()) l->selectionChanged();
    }

private:
    void build() {
        page = Container::create();
        Ref<Comp> p = page->comp();
        p->eventNode()->add(Ref<EventHdlr>(this));
        p->setLayout(HLayout::create());
        p->setFill(true, true);

        Ref<Container> left = Container::create(0);
        left->comp()->setLayout(VLayout::create());
        left->comp()->setFill(true, true);
        left->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        Ref<Container> optionRow = Container::create(0);
        optionRow->comp()->setLayout(HLayout::create());
        optionRow->comp()->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_TOP);
        if (isHostedOnWindows()) {
            listOptionButton = TextCheckButton::create(pageText(Txt::ListPartitions), false);
            listOptionButton->setFont(pageNormalFont());
            listOptionButton->eventNode()->add(Ref<EventHdlr>(this));
            optionRow->comp()->add(listOptionButton);
            Ref<Spacer> gap = Spacer::create(Dim(15, 5));
            optionRow->comp()->add(gap);
            parts.held.push_back(gap);
        }
        left->comp()->add(optionRow);

        Ref<Comp> listRow = Comp::create();
        listRow->setLayout(HLayout::create());
        listRow->setFill(true, true);
        listRow->setMargins(0, 10, 0, 10);
        listRow->setGaps(10, 10);
        listRow->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        // makeListFrame has to come first: parts.list is read right after it, and fill writes into
        // that list.
        listRow->add(parts.makeListFrame(Ref<EventHdlr>(this)));
        list = parts.list;
        listRow->add(parts.makeRightColumn(Ref<EventHdlr>(this), target));
        left->comp()->add(listRow);
        p->add(left);
        parts.held.push_back(left);
        parts.held.push_back(optionRow);
    }

    Ref<String> partitionRow(const Ref<Disk>& disk, const Ref<Partition>& part, u32 p) {
        return LabelColumn::partitionPrefix(part)->concat(
            describePartition(part, p, disk->partitionCount(), DplHW::smallestPartitionSizeMB(),
                              DplHW::largestPartitionSizeMB(), labels.text(part->label())));
    }

    Ref<String> volumeRow(const Ref<Disk>& volume) {
        pageDebugLine("ps bc = " + std::to_string(volume->blockCount()));
        pageDebugLine("ps bs = " + std::to_string(volume->blockSize()));
        return String::create(labels.volumeStart(volume) +
                              formatSizeMBUnit(volume->blockCount(), volume->blockSize())->str() + dynamicMark(volume));
    }

    void add(const Ref<String>& text, s32 drive, s32 partition, bool enabled) {
        rows.add(list, text, drive, partition, enabled);
    }

    std::pair<s32, s32> current() {
        u32 row = list->selectedRow();
        if (DplHW::driveCount() == 0 || row == TextList::NONE) return {-1, -1};
        return rowLocation(row);
    }
    std::vector<u32> selected(bool drives) {
        std::vector<u32> out;
        for (s32 v : rows.selected(list, drives)) out.push_back(u32(v));
        return out;
    }

    void updateRowStates() {
        if (volumesView) {
            Ref<Disk> y = excludedDrive >= 0 ? DplHW::driveAt(u32(excludedDrive)) : nullptr;
            for (u32 r = 0; r < list->rowCount(); r++) {
                auto [d, q] = rowLocation(r);
                // Example: physical drive 4 is excluded as (4, -1) and volume 1 lies on it. Its
                // row (1, -1) passes this test because 1 is not 4, and is then turned off by the
                // same-drive test below.
                bool on = d >= 0 && !(d == excludedDrive && q == excludedPartition);
                Ref<Disk> x = d >= 0 ? DplHW::driveAt(u32(d)) : nullptr;
                // A volume on the excluded whole drive is part of it.
                if (on && x && x->w32IsLogical() && excludedPartition == -1 && y && !y->w32IsLogical() &&
                    x->w32IsSameDrive(y))
                    on = false;
                list->setRowEnabled(r, on);
            }
            return;
        }
        Ref<Partition> ex;
        if (excludedDrive >= 0 && excludedPartition >= 0)
            if (Ref<Disk> d = DplHW::driveAt(u32(excludedDrive))) ex = d->getPartition(u32(excludedPartition));
        for (u32 r = 0; r < list->rowCount(); r++) {
            auto [d, q] = rowLocation(r);
            if (d < 0) continue;  // header rows stay as fill made them
            Ref<Disk> disk = DplHW::driveAt(u32(d));
            Ref<Partition> part = disk ? disk->getPartition(u32(q)) : nullptr;
            // Excluding (1, -1) turns off all rows of drive 1; excluding (1, 2) turns off row (1,
            // 2) and whatever overlaps that partition, which ex stands for.
            bool off = d == excludedDrive && (excludedPartition == -1 || q == excludedPartition);
            if (ex && part && ex->overlaps(part)) off = true;
            list->setRowEnabled(r, !off);
        }
    }

    Ref<Container> page;
    Ref<TextList> list;
    bool target;
    // Weak, so that the page does not keep its listener alive; a listener that is gone is simply
    // not told.
    WeakRef<SelectionListener> listener;
    Ref<TextCheckButton> listOptionButton;
    LocationRows rows;
    s32 excludedDrive = -1, excludedPartition = -1;
    // The view the present rows were built for. The button can be switched before the next fill,
    // so updateRowStates goes by this flag.
    bool volumesView = false;
    LabelColumn labels;
    DrivePageParts parts;
};
}  // namespace

Ref<PartSelector> PartSelector::create(const Ref<SelectionListener>& listener, bool target) {
    return Ref<PartSelector>(new PartSelectorImpl(listener, target));
}
