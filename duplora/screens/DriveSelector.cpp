#include "DriveSelector.h"
#include "InfoTableBox.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/TextTable.h"
#include "duplora/core/UiResources.h"
#include "platform/compoundwidgets/TextCheckButton.h"
#include "platform/compoundwidgets/TextList.h"
#include "platform/layouts/BoxLayout.h"
#include "platform/system/Stream.h"
#include "widgets/Button.h"
#include "widgets/Container.h"
#include "widgets/Label.h"
#include "widgets/ScrollView.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u32 INFO_TITLE = 65, NO_DRIVE = 89, SPEED_TEST = 209, LIST_OPTION = 343, NO_LABEL = 344;
constexpr u32 INFO_ROWS = 7;

Ref<String> text(u32 id) { return TextTable::program()->get(id); }
Ref<WinFont> fontOr(const Ref<WinFont>& f, const char* name) { return f ? f : WinFont::create(name); }
Ref<WinFont> normalFont() { return fontOr(uiResources().normalFont, "dpl_n7.fnt"); }
Ref<WinFont> boldFont() { return fontOr(uiResources().boldFont, "dpl_b7.fnt"); }
void debugLine(const std::string& line) {
    std::string l = line + "\n";
    Debug::out()->write(l.data(), u32(l.size()));
}
Ref<String> orNA(const Ref<String>& s) { return s ? s : String::create("N/A"); }
bool isNA(const Ref<String>& s) { return !s || s->equalsExact("N/A"); }

// "        E:  'DATA' - FAT16 - 20 MB": a hosted volume beneath its drive.
Ref<String> volumeRow(const Ref<Disk>& volume) {
    std::string row = "        ";
    row += char('A' + volume->w32GetWindowsDriveNr());
    row += ":  ";
    Ref<String> label = volume->w32GetVolumeLabel();
    if (!label || label->isEmpty() || label->equals("N/A")) row += "[" + text(NO_LABEL)->str() + "] - ";
    else row += "'" + label->str() + "' - ";
    Ref<String> fs = volume->w32GetFileSystemName();
    if (fs && !fs->isEmpty() && !fs->equals("n/a")) row += fs->str() + " - ";
    row += formatSizeMBUnit(volume->blockCount(), volume->blockSize())->str();
    Ref<Disk> physical = volume->w32GetPhysicalDisk();
    if (volume->w32GetVolumeDiskCount() > 1 || (physical && physical->isDynamic())) row += " - DYN";
    return String::create(row);
}

class DriveSelectorImpl : public DriveSelector, public EventHdlr {
public:
    DriveSelectorImpl(const Ref<SelectionListener>& l, bool targetRole) : target(targetRole), listener(l) {
        lockRef();
        build();
        list->setFont(boldFont());
        list->eventNode()->add(Ref<EventHdlr>(this));
        fill();
        updateRowStates();
        unlockRef();
    }
    Ref<Comp> comp() override { return page->comp(); }

    s32 selectedDrive() override {
        u32 row = list->selectedRow();
        if (DplHW::driveCount() == 0 || row == TextList::NONE) return -1;
        if (!isHostedOnWindows()) return s32(row);
        s32 drive = row < rowDrives.size() ? rowDrives[row] : -1;
        debugLine("listIndex = " + std::to_string(row) + ", drive = " + std::to_string(drive));
        return drive;
    }
    void selectDrive(s32 drive) override {
        if (!isHostedOnWindows()) {
            list->selectRow(drive >= 0 ? u32(drive) : TextList::NONE);
            return;
        }
        for (u32 r = 0; r < rowDrives.size(); r++) {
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
        return sortUnsigned(drives);
    }
    void setExcludedDrive(s32 drive) override {
        excludedDrive = drive;
        updateRowStates();
    }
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
    Ref<String> infoValue(u32 row) override { return infoBox->value(row); }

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
            list->addRow(text(NO_DRIVE));
            if (isHostedOnWindows()) rowDrives.push_back(-1);
        } else {
            showDriveInfo(DplHW::driveAt(0));
        }
        list->clearSelection();
        updateRowStates();
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<CheckButtonEv> check = CheckButtonEv::cast(ev);
        if (check && isHostedOnWindows() && check->button() == Ref<CheckButtonInt>(listOptionButton)) {
            s32 d = selectedDrive(), e = excludedDrive;
            debugLine("_drive = " + std::to_string(d) + ", _forbidden = " + std::to_string(e));
            fill();
            selectDrive(d);
            setExcludedDrive(e);
            debugLine("drive = " + std::to_string(selectedDrive()) + ", forbidden = " + std::to_string(excludedDrive));
            return;
        }
        // The speed test opens its dialog once that dialog exists.
        if (ButtonEv::cast(ev)) return;
        if (Ref<FocusEv> focus = FocusEv::cast(ev)) {
            u32 state = focus->id() == 0 ? TextListStyle::FOCUSED : 0;
            scroll->setBackground(list->style()->entry(state).background);
            return;
        }
        if (MouseEv::cast(ev)) list->comp()->requestFocus();
        if (check && fanCopyButton && check->button() == Ref<CheckButtonInt>(fanCopyButton)) {
            list->setMulti(check->id() == 0);
            if (check->id() != 0) list->clearSelection();
        }
        std::vector<u32> rows = list->selectedRows();
        if (!rows.empty()) {
            u32 last = rows.back();
            s32 drive = isHostedOnWindows() ? (last < rowDrives.size() ? rowDrives[last] : -1) : s32(last);
            if (drive >= 0)
                if (Ref<Disk> disk = DplHW::driveAt(u32(drive))) showDriveInfo(disk);
        }
        if (Ref<SelectionListener> l = listener.get()) l->selectionChanged();
    }

private:
    void build() {
        listOptionButton = TextCheckButton::create(text(LIST_OPTION), false);
        listOptionButton->setFont(normalFont());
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

        Ref<Container> listFrame = Container::create(2, 0, 0);
        listFrame->comp()->setLayout(VLayout::create());
        listFrame->comp()->setFill(true, true);
        listFrame->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        list = TextList::create(false);
        list->comp()->eventNode()->add(Ref<EventHdlr>(this));
        list->comp()->mouseNode()->add(Ref<EventHdlr>(this));
        listFrame->comp()->eventNode()->add(Ref<EventHdlr>(this));
        scroll = ScrollView::create(View::create(list, 0), true, false);
        scroll->setBackground(list->style()->entry(0).background);
        scroll->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        listFrame->comp()->add(scroll);

        if (isHostedOnWindows()) {
            Ref<Container> optionRow = Container::create(0);
            optionRow->comp()->setLayout(HLayout::create());
            optionRow->comp()->add(Spacer::create(Dim(0, 10)));
            optionRow->comp()->add(listOptionButton);
            p->add(optionRow);
            keep({optionRow});
        }
        lr->add(listFrame);
        keep({listRow, listFrame});

        Ref<Comp> right = Comp::create();
        right->setLayout(VLayout::create());
        right->setGaps(0, 6);
        right->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_GROW);
        if (target) {
            fanCopyButton = TextCheckButton::create(String::create("FanCopy"), false);
            fanCopyButton->setFont(normalFont());
            fanCopyButton->eventNode()->add(Ref<EventHdlr>(this));
        }
        infoBox = InfoTableBox::create(text(INFO_TITLE), INFO_ROWS, 200, 0, 0x306090, 0, 0xCEE7FF, 8, 0);
        infoBox->setCaption(0, text(66)->concat(":"));
        infoBox->setCaption(1, text(67)->concat("/")->concat(text(68))->concat(":"));
        for (u32 r = 2; r < INFO_ROWS; r++) infoBox->setCaption(r, text(67 + r)->concat(":"));
        std::vector<Ref<Image>> pictures;
        if (uiResources().speedTest) pictures.push_back(uiResources().speedTest);
        speedTestButton = ImageButton::create(pictures, 0);
        speedTestButton->clickNode()->add(Ref<EventHdlr>(this));
        right->add(infoBox);

        Ref<Container> speedRow = Container::create(0);
        speedRow->comp()->setLayout(HLayout::create());
        speedRow->comp()->setGaps(6, 0);
        speedRow->comp()->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_VCENTRE);
        speedRow->comp()->setFill(false, false);
        speedRow->comp()->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
        Ref<Label> speedLabel = Label::create(text(SPEED_TEST));
        speedLabel->setColor(0);
        speedLabel->setFont(normalFont());
        speedLabel->comp()->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        speedRow->comp()->add(speedLabel);
        speedRow->comp()->add(speedTestButton);
        keep({speedRow, speedLabel});
        if (target) right->add(fanCopyButton);
        right->add(speedRow);
        lr->add(right);
        p->add(listRow);
    }

    // The widgets' components keep their handlers only weakly.
    void keep(std::initializer_list<Ref<ContainerInt>> parts) { held.insert(held.end(), parts); }

    void showDriveInfo(const Ref<Disk>& disk) {
        if (!disk) {
            for (u32 r = 0; r < INFO_ROWS; r++) infoBox->setValue(r, String::create(""));
            return;
        }
        infoBox->setValue(0, orNA(disk->controller()));
        Ref<String> channel = disk->channel(), device = disk->device();
        if (isNA(channel) && isNA(device)) infoBox->setValue(1, String::create("N/A"));
        else if (isNA(channel)) infoBox->setValue(1, device);
        else if (isNA(device)) infoBox->setValue(1, channel);
        else infoBox->setValue(1, channel->concat(" ")->concat(device));
        infoBox->setValue(2, orNA(disk->lun()));
        infoBox->setValue(3, orNA(disk->name()));
        infoBox->setValue(4, orNA(disk->serial()));
        infoBox->setValue(5, orNA(disk->vendor()));
        infoBox->setValue(6, orNA(disk->firmware()));
    }

    void updateRowStates() {
        for (u32 r = 0; r < list->rowCount(); r++) {
            if (!isHostedOnWindows()) {
                list->setRowEnabled(r, s32(r) != excludedDrive && r < DplHW::driveCount());
                continue;
            }
            s32 d = r < rowDrives.size() ? rowDrives[r] : -1;
            Ref<Disk> disk = d >= 0 ? DplHW::driveAt(u32(d)) : nullptr;
            bool on = disk && !disk->w32IsLogical() && d != excludedDrive;
            if (on && excludedDrive >= 0) {
                Ref<Disk> x = DplHW::driveAt(u32(excludedDrive));
                if (x && x->w32IsSameDrive(disk)) on = false;
            }
            list->setRowEnabled(r, on);
        }
    }

    Ref<TextList> list;
    Ref<Container> page;
    Ref<InfoTableBox> infoBox;
    s32 excludedDrive = -1;
    Ref<ScrollView> scroll;
    bool target;
    Ref<TextCheckButton> fanCopyButton;
    Ref<TextCheckButton> listOptionButton;
    std::vector<s32> rowDrives;
    WeakRef<SelectionListener> listener;
    Ref<ImageButton> speedTestButton;
    std::vector<Ref<ContainerInt>> held;
};
}  // namespace

Ref<DriveSelector> DriveSelector::create(const Ref<SelectionListener>& listener, bool target) {
    return Ref<DriveSelector>(new DriveSelectorImpl(listener, target));
}
