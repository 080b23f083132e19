/*
 * Builds the page on which drives are picked and keeps its row list, volume option and info box in
 * step. On Windows rowDrives maps each row to a drive-list index, since volumes can stand between
 * the physical drives; otherwise the row number is the drive index itself. fill() rebuilds rows
 * and map together, then updateRowStates() decides which rows can be chosen. Input arrives at
 * event(), which offers it to the shared page parts first, then shows the last selected drive in
 * the info box and tells the listener.
 */
#include "duplora/i18n/TextIds.h"
#include "DriveSelector.h"
#include "widgets/Spacer.h"
#include "widgets/Container.h"
#include "widgets/CheckButton.h"
#include "DrivePageParts.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "windowsys/layouts/BoxLayout.h"
#include "widgets/WidgetEvents.h"

namespace {
// "        E:  'DATA' - FAT16 - 20 MB": a hosted volume beneath its drive.
Ref<String> volumeRow(const Ref<Disk>& volume) {
    std::string row = "        ";
    // Drive number 0 is A, so 4 gives E.
    row += char('A' + volume->w32GetWindowsDriveNr());
    row += ":  ";
    Ref<String> label = volume->w32GetVolumeLabel();
    // A null label, an empty one and "N/A" all count as no label. Brackets instead of quotes keep
    // the notice apart from a volume that really bears that name.
    if (!label || label->isEmpty() || label->equals("N/A")) row += "[" + pageText(Txt::NoLabel)->str() + "] - ";
    else row += "'" + label->str() + "' - ";
    Ref<String> fs = volume->w32GetFileSystemName();
    if (fs && !fs->isEmpty() && !fs->equals("n/a")) row += fs->str() + " - ";
    row += formatSizeMBUnit(volume->blockCount(), volume->blockSize())->str();
    row += dynamicMark(volume);
    return String::create(row);
}

class DriveSelectorImpl : public DriveSelector, public EventHdlr {
public:
    DriveSelectorImpl(const Ref<SelectionListener>& l, bool targetRole) : target(targetRole), listener(l) {
        // build() makes counted references to this object before its creator holds one, so the
        // count is held up until construction is over. build() must come before fill(), which
        // needs the list and the option button.
        lockRef();
        build();
        fill();
        updateRowStates();
        unlockRef();
    }
    Ref<Comp> comp() override { return page->comp(); }

    s32 selectedDrive() override {
        u32 row = list->selectedRow();
        // With no drives the list still holds its notice row, which would otherwise be reported as
        // drive 0.
        if (DplHW::driveCount() == 0 || row == TextList::NONE) return -1;
        if (!isHostedOnWindows()) return s32(row);
        s32 drive = row < rowDrives.size() ? rowDrives[row] : -1;
        pageDebugLine("listIndex = " + std::to_string(row) + ", drive = " + std::to_string(drive));
        return drive;
    }
    void selectDrive(s32 drive) override {
        if (!isHostedOnWindows()) {
            list->selectRow(drive >= 0 ? u32(drive) : TextList::NONE);
            return;
        }
        for (u32 r = 0; r < rowDrives.size(); r++) {
            // The test for drive >= 0 keeps -1 from matching the notice row, whose entry in
            // rowDrives is also -1.
            if (rowDrives[r] == drive && drive >= 0) {
                list->selectRow(r);
                return;
            }
        }
        list->clearSelection();
    }
    std::vector<u32> selectedDrives() override {
        std::vector<u32> rows = list->selectedRows();
        std::vector<u32> drives;
        for (u32 r : rows) {
            if (!isHostedOnWindows()) drives.push_back(r);
            else if (r < rowDrives.size() && rowDrives[r] >= 0) drives.push_back(u32(rowDrives[r]));
        }
        // Row order need not be drive order on Windows: rows mapped to drives 0, 2, 1 would yield
        // 2 before 1.
        return sortUnsigned(drives);
    }
    void setExcludedDrive(s32 drive) override {
        excludedDrive = drive;
        updateRowStates();
    }
    // Looks for a row that could be chosen, not for one that is. With no drives n is 0, so the
    // notice row does not count.
    bool hasSelection() override {
        u32 n = std::min(DplHW::driveCount(), list->rowCount());
        for (u32 r = 0; r < n; r++)
            if (list->isRowEnabled(r)) return true;
        return false;
    }
    bool listOption() override { return listOptionButton->isChecked(); }
    void setListOption(bool on) override { listOptionButton->setChecked(on); }
    u32 rowCount() override { return list->rowCount(); }
    Ref<String> rowText(u32 row) override { return list->rowText(row); }
    bool isRowEnabled(u32 row) override { return list->isRowEnabled(row); }
    Ref<String> infoValue(u32 row) override { return parts.infoBox->value(row); }

    void fill() override {
        list->removeAll();
        u32 count = DplHW::driveCount();
        u64 minMB = DplHW::smallestDriveSizeMB(), maxMB = DplHW::largestDriveSizeMB();
        rowDrives.clear();
        bool any = false;
        if (!isHostedOnWindows()) {
            for (u32 i = 0; i < DplHW::driveCount(); i++) {
                list->addRow(describeDrive(DplHW::driveAt(i), i, count, minMB, maxMB));
                any = true;
            }
        } else {
            for (u32 i = 0; i < DplHW::getW32physDiskCount(); i++) {
                Ref<Disk> disk = DplHW::w32physDiskAt(i);
                if (!disk) continue;
                list->addRow(describeDrive(disk, i, count, minMB, maxMB));
                // Each addRow() on Windows needs one push_back here in the same order, or later
                // rows point at the wrong drive. The value is the drive-list index, not i, which
                // counts physical disks only.
                rowDrives.push_back(s32(DplHW::indexOfDrive(disk)));
                any = true;
                if (!listOptionButton->isChecked()) continue;
                for (u32 j = 0; j < DplHW::getW32logDiskCount(); j++) {
                    Ref<Disk> volume = DplHW::w32logDiskAt(j);
                    if (!volume || !volume->w32IsSameDrive(disk)) continue;
                    list->addRow(volumeRow(volume));
                    rowDrives.push_back(s32(DplHW::indexOfDrive(volume)));
                }
            }
        }
        if (!any) {
            list->addRow(pageText(Txt::NoDriveFound));
            // The notice row gets an entry too, so that the map stays as long as the list.
            if (isHostedOnWindows()) rowDrives.push_back(-1);
        } else {
            parts.showDriveInfo(DplHW::driveAt(0));
        }
        list->clearSelection();
        // Must run after rowDrives is complete, because the states are worked out from it.
        updateRowStates();
    }

    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override {
        if (parts.isKey(node, ev)) return;
        Ref<CheckButtonEv> check = CheckButtonEv::cast(ev);
        if (check && isHostedOnWindows() && check->button() == Ref<CheckButtonInt>(listOptionButton)) {
            // The drive is remembered, not the row, since fill() clears the selection and moves
            // rows. With two volumes now listed beneath drive 0, drive 1 goes from row 1 to row 3,
            // where selectDrive(1) finds it through the new map.
            s32 d = selectedDrive(), e = excludedDrive;
            pageDebugLine("_drive = " + std::to_string(d) + ", _forbidden = " + std::to_string(e));
            fill();
            selectDrive(d);
            setExcludedDrive(e);
            pageDebugLine("drive = " + std::to_string(selectedDrive()) +
                          ", forbidden = " + std::to_string(excludedDrive));
            return;
        }
        if (parts.handled(ev, selectedDrive(), selectedDrives())) return;
        std::vector<u32> rows = list->selectedRows();
        if (!rows.empty()) {
            u32 last = rows.back();
            s32 drive = isHostedOnWindows() ? (last < rowDrives.size() ? rowDrives[last] : -1) : s32(last);
            // A row without a drive leaves the info box as it was.
            if (drive >= 0)
                if (Ref<Disk> disk = DplHW::driveAt(u32(drive))) parts.showDriveInfo(disk);
        }
        // The listener is held weakly, so it may be gone by now.
        if (Ref<SelectionListener> l = listener.get()) l->selectionChanged();
    }

private:
    void build() {
        // Made on each platform because listOption() and setListOption() use it without a test;
        // only on Windows is it placed on the page.
        listOptionButton = TextCheckButton::create(pageText(Txt::ListVolumes), false);
        listOptionButton->setFont(pageNormalFont());
        listOptionButton->eventNode()->add(Ref<EventHdlr>(this));

        page = Container::create(0);
        Ref<Comp> p = page->comp();
        p->setLayout(VLayout::create());
        p->setFill(true, true);
        p->setGaps(10, 0);

        Ref<Container> listRow = Container::create(0);
        Ref<Comp> lr = listRow->comp();
        lr->setLayout(HLayout::create());
        lr->setFill(true, true);
        lr->setMargins(0, 10, 0, 10);
        lr->setGaps(10, 10);
        lr->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);

        Ref<Container> listFrame = parts.makeListFrame(Ref<EventHdlr>(this));
        // Taken over only after makeListFrame(), to which the list's construction is left.
        list = parts.list;
        if (isHostedOnWindows()) {
            Ref<Container> optionRow = Container::create(0);
            optionRow->comp()->setLayout(HLayout::create());
            optionRow->comp()->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_TOP);
            Ref<Spacer> gap = Spacer::create(Dim(0, 10));
            optionRow->comp()->add(gap);
            parts.held.push_back(gap);
            optionRow->comp()->add(listOptionButton);
            p->add(optionRow);
            parts.held.push_back(optionRow);
        }
        lr->add(listFrame);
        parts.held.push_back(listRow);

        Ref<Comp> right = parts.makeRightColumn(Ref<EventHdlr>(this), target);
        lr->add(right);
        p->add(listRow);
    }

    void updateRowStates() {
        for (u32 r = 0; r < list->rowCount(); r++) {
            if (!isHostedOnWindows()) {
                // The second test turns off the notice row: with no drives, row 0 is not below a
                // count of 0.
                list->setRowEnabled(r, s32(r) != excludedDrive && r < DplHW::driveCount());
                continue;
            }
            s32 d = r < rowDrives.size() ? rowDrives[r] : -1;
            Ref<Disk> disk = d >= 0 ? DplHW::driveAt(u32(d)) : nullptr;
            // Volume rows only inform, so a logical disk is off whatever is excluded.
            bool on = disk && !disk->w32IsLogical() && d != excludedDrive;
            if (on && excludedDrive >= 0) {
                Ref<Disk> x = DplHW::driveAt(u32(excludedDrive));
                // The excluded entry may be a volume. Its index then differs from that of its
                // physical drive, and this comparison turns the drive off as well.
                if (x && x->w32IsSameDrive(disk)) on = false;
            }
            list->setRowEnabled(r, on);
        }
    }

    Ref<TextList> list;
    Ref<Container> page;
    // -1 equals no row or drive index, so nothing is excluded at first.
    s32 excludedDrive = -1;
    bool target;
    Ref<TextCheckButton> listOptionButton;
    // Windows only: the drive-list index of each row, -1 for the notice row. Elsewhere it stays
    // empty.
    std::vector<s32> rowDrives;
    WeakRef<SelectionListener> listener;
    DrivePageParts parts;
};
}  // namespace

Ref<DriveSelector> DriveSelector::create(const Ref<SelectionListener>& listener, bool target) {
    return Ref<DriveSelector>(new DriveSelectorImpl(listener, target));
}
