/*
 * Builds the widgets that the drive and partition pages share, handles the events both treat
 * alike, and formats their rows. makeListFrame and makeRightColumn have to run first, since
 * handled and showDriveInfo use the widgets they store. LocationRows keeps a drive and a partition
 * number beside each list row, so that a selection can be turned back into locations. LabelColumn
 * measures the labels first and then pads them all to one width.
 */
#include "DrivePageParts.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/dialogs/SpeedTest.h"
#include "duplora/core/TextTable.h"
#include "duplora/core/UiResources.h"
#include "duplora/i18n/TextIds.h"
#include "windowsys/layouts/BoxLayout.h"
#include "platform/system/Stream.h"
#include "widgets/ImageButton.h"
#include "widgets/Label.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u32 INFO_ROWS = 7;

Ref<WinFont> fontOr(const Ref<WinFont>& f, const char* name) { return f ? f : WinFont::create(name); }
Ref<String> orNA(const Ref<String>& s) { return s ? s : String::create("N/A"); }
bool isNA(const Ref<String>& s) { return !s || s->equalsExact("N/A"); }
}  // namespace

Ref<String> pageText(u32 id) { return TextTable::program()->get(id); }
Ref<WinFont> pageNormalFont() { return fontOr(uiResources().normalFont, "dpl_n7.fnt"); }
Ref<WinFont> pageBoldFont() { return fontOr(uiResources().boldFont, "dpl_b7.fnt"); }

void pageDebugLine(const std::string& line) {
    // The newline is joined on first so that the whole line goes out in one write.
    std::string l = line + "\n";
    Debug::out()->write(l.data(), u32(l.size()));
}

std::string dynamicMark(const Ref<Disk>& volume) {
    Ref<Disk> physical = volume->w32GetPhysicalDisk();
    return volume->w32GetVolumeDiskCount() > 1 || (physical && physical->isDynamic()) ? " - DYN" : "";
}

// The handler is added to four nodes: the list's own, its component's, its mouse node and the
// frame's. The list is created for single choice; FanCopy switches that later in handled.
Ref<Container> DrivePageParts::makeListFrame(const Ref<EventHdlr>& handler) {
    Ref<Container> listFrame = Container::create(2, 0, 0);
    listFrame->comp()->setLayout(VLayout::create());
    listFrame->comp()->setFill(true, true);
    listFrame->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
    list = TextList::create(false);
    list->setFont(pageBoldFont());
    list->eventNode()->add(handler);
    list->comp()->eventNode()->add(handler);
    list->comp()->mouseNode()->add(handler);
    listFrame->comp()->eventNode()->add(handler);
    scroll = ScrollView::create(View::create(list, 0), true, false);
    // Starts with the colour of the list's plain state; handled changes it with the focus so that
    // the area around the rows matches them.
    scroll->setBackground(list->style()->entry(0).background);
    scroll->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
    listFrame->comp()->add(scroll);
    held.push_back(listFrame);
    return listFrame;
}

Ref<Comp> DrivePageParts::makeRightColumn(const Ref<EventHdlr>& handler, bool target) {
    Ref<Comp> right = Comp::create();
    right->setLayout(VLayout::create());
    right->setGaps(0, 6);
    right->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_GROW);
    // On other pages fanCopyButton stays null, which handled takes as not checked.
    if (target) {
        fanCopyButton = TextCheckButton::create(String::create("FanCopy"), false);
        fanCopyButton->setFont(pageNormalFont());
        fanCopyButton->eventNode()->add(handler);
    }
    infoBox = InfoTableBox::create(pageText(Txt::DriveInfoTitle), INFO_ROWS, 200, 0, 0x306090, 0, 0xCEE7FF, 8, 0);
    infoBox->setCaption(0, pageText(Txt::Controller)->concat(":"));
    infoBox->setCaption(1, pageText(Txt::Channel)->concat("/")->concat(pageText(Txt::Device))->concat(":"));
    // Rows 2 to 6 take the five text ids that follow Txt::Device, so those ids must stay
    // consecutive and in the order in which showDriveInfo fills the rows.
    for (u32 r = 2; r < INFO_ROWS; r++) infoBox->setCaption(r, pageText(Txt::Device + 1 + (r - 2))->concat(":"));
    right->add(infoBox);

    std::vector<Ref<Image>> pictures;
    if (uiResources().speedTest) pictures.push_back(uiResources().speedTest);
    speedTestButton = ImageButton::create(pictures, 0);
    speedTestButton->clickNode()->add(handler);
    Ref<Container> speedRow = Container::create(0);
    speedRow->comp()->setLayout(HLayout::create());
    speedRow->comp()->setGaps(6, 0);
    speedRow->comp()->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_VCENTRE);
    speedRow->comp()->setFill(false, false);
    speedRow->comp()->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
    Ref<Label> speedLabel = Label::create(pageText(Txt::MeasureSpeed));
    speedLabel->setColor(0);
    speedLabel->setFont(pageNormalFont());
    speedLabel->comp()->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
    speedRow->comp()->add(speedLabel);
    speedRow->comp()->add(speedTestButton);
    held.push_back(speedRow);
    held.push_back(speedLabel);
    if (target) right->add(fanCopyButton);
    right->add(speedRow);
    return right;
}

void DrivePageParts::showDriveInfo(const Ref<Disk>& disk) {
    if (!disk) {
        for (u32 r = 0; r < INFO_ROWS; r++) infoBox->setValue(r, String::create(""));
        return;
    }
    infoBox->setValue(0, orNA(disk->controller()));
    Ref<String> channel = disk->channel(), device = disk->device();
    // Channel and device share one row, and a missing half is dropped: channel "0" with device "1"
    // shows "0 1", without a channel just "1", and without both a single "N/A".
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

// The order of the tests matters: the speed-test button has to come before the test for button
// events, which ends the handling of every other button. Mouse and check button events do their
// part here and still return false, so the page goes on to read the selection.
bool DrivePageParts::handled(const Ref<Event>& ev, s32 current, const std::vector<u32>& chosen) {
    if (speedTestClicked(ev)) {
        openSpeedTestOfDrives(speedTestButton->comp()->frame(), fanCopyButton && fanCopyButton->isChecked(), current,
                              chosen);
        return true;
    }
    if (ButtonEv::cast(ev)) return true;
    if (Ref<FocusEv> focus = FocusEv::cast(ev)) {
        u32 state = focus->id() == 0 ? TextListStyle::FOCUSED : 0;
        scroll->setBackground(list->style()->entry(state).background);
        return true;
    }
    if (MouseEv::cast(ev)) list->comp()->requestFocus();
    Ref<CheckButtonEv> check = CheckButtonEv::cast(ev);
    if (check && fanCopyButton && check->button() == Ref<CheckButtonInt>(fanCopyButton)) {
        list->setMulti(check->id() == 0);
        // Several rows may still be selected from before, which a single-choice list could not
        // stand for, so the choice starts afresh.
        if (check->id() != 0) list->clearSelection();
    }
    return false;
}

bool DrivePageParts::isKey(const Ref<EventNode>& node, const Ref<Event>& ev) const { return passKey(node, ev, {list}); }

// A key gives true in either case; the lists only decide whether it is passed on. Null lists are
// skipped, so a page may call this before its lists exist.
bool passKey(const Ref<EventNode>& node, const Ref<Event>& ev, std::initializer_list<Ref<TextList>> lists) {
    Ref<KeyEv> k = KeyEv::cast(ev);
    if (!k) return false;
    for (const Ref<TextList>& l : lists)
        if (l && node == l->comp()->eventNode()) return true;
    k->pass();
    return true;
}

bool DrivePageParts::speedTestClicked(const Ref<Event>& ev) const {
    Ref<ButtonEv> b = ButtonEv::cast(ev);
    return b && b->id() == 2 && speedTestButton && b->button() == Ref<ButtonInt>(speedTestButton);
}

// The drives are all looked up before anything opens, so one missing drive cancels the joint test
// instead of leaving it out. The single test needs a current drive: with -1 the disk stays null
// and nothing opens.
void openSpeedTestOfDrives(const Ref<Frame>& parent, bool together, s32 current, const std::vector<u32>& chosen) {
    if (chosen.empty()) return;
    if (together) {
        std::vector<Ref<Disk>> disks;
        for (u32 d : chosen) {
            Ref<Disk> disk = DplHW::driveAt(d);
            if (!disk) return;
            disks.push_back(disk);
        }
        openSpeedTestMulti(parent, disks, describeDriveNumbers(chosen));
        return;
    }
    Ref<Disk> disk = current >= 0 ? DplHW::driveAt(u32(current)) : nullptr;
    if (disk)
        openSpeedTest(parent, disk,
                      pageText(Txt::SpeedOf)->concat(" ")->concat(describeDriveCaption(disk, u32(current))));
}

// The list and both vectors are emptied together, because a row number is also the index into the
// vectors.
void LocationRows::clear(const Ref<TextList>& list) {
    list->removeAll();
    drives.clear();
    partitions.clear();
}

// Rows must be added through here only: one put straight into the list would shift the locations
// of the rows after it.
void LocationRows::add(const Ref<TextList>& list, const Ref<String>& text, s32 drive, s32 partition, bool enabled) {
    u32 row = list->addRow(text);
    list->setRowEnabled(row, enabled);
    drives.push_back(drive);
    partitions.push_back(partition);
}

std::pair<s32, s32> LocationRows::at(u32 row) const {
    if (row >= drives.size()) return {-1, -1};
    return {drives[row], partitions[row]};
}

std::vector<s32> LocationRows::selected(const Ref<TextList>& list, bool wantDrives) const {
    std::vector<s32> out;
    // Sorted so that the result follows the rows and not the order of selection. Duplicates stay:
    // two selected partitions of drive 0 give 0 twice when drives are wanted.
    for (u32 r : sortUnsigned(list->selectedRows())) {
        std::pair<s32, s32> loc = at(r);
        out.push_back(wantDrives ? loc.first : loc.second);
    }
    return out;
}

namespace {
const char* INDENT = "        ";
bool labelMissing(const Ref<String>& label) { return !label || label->isEmpty() || label->equals("n/a"); }
Ref<String> quoted(const Ref<String>& label) { return String::create("'" + label->str() + "'"); }
}  // namespace

// To be called before a new set of labels is measured: the width falls back to that of the
// placeholder, which is thus the least the column can have.
void LabelColumn::reset() {
    placeholder = String::create("[" + pageText(Txt::NoLabel)->str() + "]");
    Ref<WinFont> bold = pageBoldFont();
    width = bold ? bold->width(placeholder) : 0;
}

// Missing labels need no measuring, since reset has counted the placeholder. The quotes are
// measured too, as text shows them.
void LabelColumn::widen(const Ref<String>& label) {
    Ref<WinFont> bold = pageBoldFont();
    if (!labelMissing(label) && bold) width = std::max(width, bold->width(quoted(label)));
}

// Every label must have gone through widen by now; a row made earlier would be padded to a smaller
// width and stand out of line.
Ref<String> LabelColumn::text(const Ref<String>& label) const {
    return padToWidth(labelMissing(label) ? placeholder : quoted(label), pageBoldFont(), width, false);
}

// Areas that get no number are padded to the pixel width of the full prefix, not to its number of
// characters, because the font's letters differ in width.
Ref<String> LabelColumn::partitionPrefix(const Ref<Partition>& part) {
    Ref<String> prefix = String::create(std::string(INDENT) + pageText(Txt::Partition)->str() + " ");
    u8 type = part->entry().type;
    if (type != Partition::TYPE_GAP && type != Partition::TYPE_WHOLE_DISK && type != Partition::TYPE_SUPERFLOPPY)
        return prefix;
    Ref<WinFont> bold = pageBoldFont();
    return padToWidth(String::create(INDENT), bold, bold ? bold->width(prefix) : 0, false);
}

std::string LabelColumn::volumeStart(const Ref<Disk>& volume) const {
    std::string row = INDENT;
    // Drive number 0 is A, so 2 gives "C".
    row += char('A' + volume->w32GetWindowsDriveNr());
    row += ":  " + text(volume->w32GetVolumeLabel())->str() + " - ";
    Ref<String> fs = volume->w32GetFileSystemName();
    // The file system is left out together with its dash when unknown; either way the row ends in
    // " - " for the caller to append to.
    if (fs && !fs->isEmpty() && !fs->equals("n/a")) row += fs->str() + " - ";
    return row;
}
