/*
 * Runs the image page in both roles: choosing a stored image to read, or a place and name for a
 * new one. A selection in the location list reaches event(), and showImages() then either readies
 * the name field or lists the images found there, before the listener is told. Size figures come
 * from the task given to setEstimate() and are read in by setEstimateSubject(), so that call has
 * to follow it. checkTarget() finally tests the name and the room against each selected location.
 * Some widgets exist in one role only and are null in the other, which is why shared code tests
 * them first.
 */
#include "ImageSelector.h"
#include "widgets/Filler.h"
#include "widgets/Spacer.h"
#include "widgets/View.h"
#include <cctype>
#include "DarkButtonFace.h"
#include "DrivePageParts.h"
#include "FileNameFilter.h"
#include "ImageLocationList.h"
#include "copycore/imaging/ImagingCopyTask.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/UiResources.h"
#include "duplora/dialogs/ImageToggle.h"
#include "duplora/dialogs/MessageDialogs.h"
#include "duplora/i18n/TextIds.h"
#include "windowsys/layouts/BoxLayout.h"
#include "widgets/ImageButton.h"
#include "widgets/InputField.h"
#include "widgets/Label.h"
#include "widgets/WidgetEvents.h"

namespace {
// SHORT_OF_ROOM is the text colour of the free-space line when the image would not fit.
constexpr u32 NAME_LENGTH = 64, SHORT_OF_ROOM = 0x800000, BOTTOM_GAP = 8;
// The reasons checkTarget() hands back through its code argument.
constexpr u32 NO_DRIVE = 1, NO_ROOM = 0x1001, NAME_TAKEN = 0x1002, CANNOT_STORE = 0x1004;

// Pads to at least two digits and cuts nothing off: 7 gives "07", 2000 stays "2000".
std::string twoDigits(u32 v) { return (v < 10 ? "0" : "") + std::to_string(v); }
std::string dateOf(const ImageDateTime& t) {
    return twoDigits(t.day) + "." + twoDigits(t.month) + "." + twoDigits(t.year);
}
std::string upper(std::string s) {
    // The cast matters for bytes above 0x7F: toupper() is undefined for negative values other than
    // EOF.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
// A volume of this machine or a partition of a booted drive: (drive, -1)
// is a hosted volume. Without the drive, nothing.
struct Location {
    Ref<Disk> disk;
    Ref<Partition> partition;
    bool hosted = false;
    static Location of(s32 drive, s32 part) {
        Location l;
        // A drive of -1 must not reach driveAt() as a huge unsigned index; disk stays null
        // instead, and images() and room() may be called on Windows only once disk has been
        // tested.
        l.disk = drive >= 0 ? DplHW::driveAt(u32(drive)) : nullptr;
        l.hosted = isHostedOnWindows();
        if (l.disk && !l.hosted && part >= 0) l.partition = l.disk->getPartition(u32(part));
        return l;
    }
    // Whether images can be written to (read from) its file system: 0 or 1
    // they can, 2 and 3 (no file system known) they cannot.
    u32 writeState() const { return partition ? partition->fsCodeA() : 3; }
    u32 readState() const { return partition ? partition->fsCodeB() : 3; }
    Ref<TList<Ref<ImageDescriptor>>> images() const {
        if (hosted) return ImagingCopyTask::listImagesW32(disk->w32GetWindowsDriveNr());
        // Without a readable partition the result is an empty list and not null, so callers can
        // take its size straight away.
        if (!partition || partition->entry().type == Partition::TYPE_WHOLE_DISK)
            return TList<Ref<ImageDescriptor>>::create();
        return ImagingCopyTask::listImages(wholeDeviceMedium(partition));
    }
    // The room for images in 512-byte sectors; false when it cannot hold any.
    bool room(u64& free) const {
        // Zeroed first, so that a booted location that cannot store images reports no room.
        free = 0;
        if (hosted) return ImagingCopyTask::canStoreImagesW32(disk->w32GetWindowsDriveNr(), &free);
        if (!partition || writeState() > 1) return false;
        free = partition->freeSectors();
        return true;
    }
};

class ImageSelectorImpl : public ImageSelector, public EventHdlr {
public:
    ImageSelectorImpl(const Ref<SelectionListener>& l, bool targetRole, const Ref<FormatSelection>& f)
        : target(targetRole), listener(l), format(f) {
        // As build() makes counted references to this object before anyone owns it, the count is
        // held up until the end of construction.
        lockRef();
        build();
        // The change is made on a copy and then set, which leaves the style object the list handed
        // out untouched.
        Ref<TextListStyle> style = locationList->style()->copy();
        for (u32 s = 0; s < TextListStyle::STATES; s++) style->entry(s).font = pageBoldFont();
        locationList->setStyle(style);
        // Needs the list made by build(), and must itself exist before fill() asks it for rows.
        locations = ImageLocationList::create(locationList, target);
        fill();
        unlockRef();
    }
    Ref<Comp> comp() override { return page->comp(); }

    s32 selectedDrive() override { return locations->selectedDrive(); }
    s32 selectedPartition() override { return locations->selectedPartition(); }
    std::vector<u32> selectedDrives() override { return unsignedOf(locations->selectedDrives()); }
    std::vector<u32> selectedPartitions() override { return unsignedOf(locations->selectedPartitions()); }
    void setExcludedPartition(s32 drive, s32 partition) override { locations->setExcluded(drive, partition); }
    void setEstimate(const Ref<DriveInfoTask>& task) override { estimateTask = task; }

    bool hasSelection() override {
        if (target) {
            std::string name = nameField->text()->str();
            // FileNameFilter refuses '<', so a text that begins with it is taken for a notice and
            // not for a typed name.
            return !name.empty() && name[0] != '<';
        }
        u32 row = imageList->selectedRow();
        // Notice rows such as "no images" are disabled, so a selected row alone does not prove
        // that an image is chosen.
        return row != TextList::NONE && imageList->isRowEnabled(row);
    }
    void refreshLocations() override {
        // Locations are remembered instead of row numbers, because fill() clears the selection and
        // may shift the rows. A location that has no row any more is passed over.
        std::vector<s32> drives = locations->selectedDrives(), parts = locations->selectedPartitions();
        fill();
        for (size_t k = 0; k < drives.size() && k < parts.size(); ++k)
            if (s32 row = locations->rowOfLocation(drives[k], parts[k]); row >= 0) locationList->selectRow(u32(row));
    }

    void reset() override {
        // The widgets cleared below are built for the target role only.
        if (!target) return;
        severalButton->setChecked(false);
        locationList->clearSelection();
        rawImageButton->setChecked(false);
        leanButton->setChecked(false);
        freeSpaceLabel->setText(String::create(""));
        estimateLabel->setText(String::create(""));
        nameField->setText(String::create(""));
    }
    Ref<String> imageName() override {
        if (target) return nameField->text();
        Ref<ImageDescriptor> d = chosenImage();
        return d ? d->name() : String::create("");
    }
    Ref<ImageDescriptor> chosenImage() override {
        if (target || !images) return nullptr;
        u32 row = imageList->selectedRow();
        // Row i shows image i, as listImages() adds them in order. With an empty list the notice
        // stands in row 0, and 0 < 0 fails, so null is returned.
        return row != TextList::NONE && row < images->size() ? images->get(row) : nullptr;
    }
    // The button is null in the source role, which counts as not raw.
    bool rawImage() override { return rawImageButton && rawImageButton->isChecked(); }
    bool leanImage() override { return leanToggle && leanToggle->isChecked(); }

    bool checkTarget(const Ref<Object>&, u32& code) override {
        std::vector<s32> drives = locations->selectedDrives(), parts = locations->selectedPartitions();
        // Names are compared in upper case and without the stored image's extension, so a typed
        // "backup" clashes with a stored "BACKUP" whatever its extension.
        std::string wanted = upper(imageName()->str());
        // every name clash is told before any shortage of room
        for (size_t k = 0; k < drives.size(); k++) {
            Location at = Location::of(drives[k], parts[k]);
            if (!at.disk) return fail(code, NO_DRIVE);
            Ref<TList<Ref<ImageDescriptor>>> found = at.images();
            for (u32 i = 0; i < found->size(); i++)
                if (upper(stripImageExtension(found->get(i)->name())->str()) == wanted) return fail(code, NAME_TAKEN);
        }
        for (size_t k = 0; k < drives.size(); k++) {
            Location at = Location::of(drives[k], parts[k]);
            if (!at.disk) return fail(code, NO_DRIVE);
            u64 free = 0;
            if (!at.room(free)) return fail(code, CANNOT_STORE);
            // Each location is held against the full size of the image. Without an estimate task
            // the amount of room is not tested, only that images can be stored at all.
            if (estimateTask && neededSectors() > free) return fail(code, NO_ROOM);
        }
        // code is written only on failure. With no location selected both loops are skipped and
        // the answer is true.
        return true;
    }

    void setEstimateSubject(const Ref<Object>& subject) override {
        estimateSubject = subject;
        // Cleared first, so that without a task the page shows zero and not the figures of the
        // previous subject.
        estimateRaw = estimatePlain = estimateLean = 0;
        if (estimateTask) {
            u32 b = estimateTask->blockSize();
            // The task counts in its own block size while the page works in 512-byte sectors: 10
            // blocks of 4096 bytes become 80 sectors.
            estimatePlain = blocksToSectors(estimateTask->estimateB(), b);
            estimateRaw = blocksToSectors(estimateTask->estimateC(), b);
            estimateLean = blocksToSectors(estimateTask->estimateA(), b);
        }
        updateEstimate();
        updateFreeSpace();
    }

    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override {
        if (passKey(node, ev, {locationList, imageList})) return;
        Ref<CheckButtonEv> check = CheckButtonEv::cast(ev);
        Ref<CheckButtonInt> from = check ? check->button() : nullptr;
        if (from && moreVolumesButton && from == Ref<CheckButtonInt>(moreVolumesButton)) {
            // fill() drops the selection and ends with showImages(), so nothing more is needed
            // here.
            fill();
            return;
        }
        if (from && target) {
            if (from == Ref<CheckButtonInt>(leanButton)) {
                // leanImage() reads the toggle, not the button around it, so a click on the button
                // has to be carried over.
                leanToggle->setChecked(leanButton->isChecked());
            } else if (from == Ref<CheckButtonInt>(rawImageButton)) {
                bool raw = rawImageButton->isChecked();
                // Raw and lean exclude each other: choosing raw switches lean off and locks it.
                // Giving up raw unlocks lean again but leaves it off.
                if (raw) {
                    leanToggle->setChecked(false);
                    leanButton->setChecked(false);
                }
                leanToggle->comp()->setEnabled(!raw);
                leanButton->comp()->setEnabled(!raw);
                updateEstimate();
                updateFreeSpace();
            } else if (from == Ref<CheckButtonInt>(leanToggle)) {
                updateEstimate();
                updateFreeSpace();
            }
        }
        if (Ref<ButtonEv> b = ButtonEv::cast(ev)) {
            if (b->button() == Ref<ButtonInt>(formatButton)) formatChosen();
            else if (b->button() == Ref<ButtonInt>(speedTestButton))
                openSpeedTestOfDrives(speedTestButton->comp()->frame(), severalButton && severalButton->isChecked(),
                                      selectedDrive(), selectedDrives());
            return;
        }
        if (Ref<FocusEv> focus = FocusEv::cast(ev)) {
            // The node tells which list gained or lost the focus. The scroll area takes that
            // list's background for its new state, so that the space around the rows matches them.
            bool onLocations = node == locationList->comp()->eventNode();
            const Ref<TextList>& list = onLocations || !imageList ? locationList : imageList;
            u32 state = focus->id() == 0 ? TextListStyle::FOCUSED : 0;
            (onLocations || !imageScroll ? locationScroll : imageScroll)
                ->setBackground(list->style()->entry(state).background);
            return;
        }
        if (from && severalButton && from == Ref<CheckButtonInt>(severalButton)) {
            // An id of 0 switches multiple choice on. Any other id goes back to a single choice
            // and drops the selection, which could still hold several rows.
            locationList->setMulti(check->id() == 0);
            if (check->id() != 0) locationList->clearSelection();
        }
        if (ListFieldEv::cast(ev) && node == locationList->eventNode() && !isHostedOnWindows()) tellWhyRefused();
        if (MouseEv::cast(ev)) locationList->comp()->requestFocus();
        // Events that did not return above end here. The page is brought up to date before the
        // listener is called, so a listener that asks hasSelection() gets the answer for the new
        // location.
        s32 drive = selectedDrive();
        showImages(drive >= 0 ? DplHW::driveAt(u32(drive)) : nullptr, selectedPartition());
        if (Ref<SelectionListener> l = listener.get()) l->selectionChanged();
    }

    // What a handler of one widget passes on to the page.
    class Forward : public EventHdlr {
    public:
        // With images set, an event refreshes the info box only; the listener hears of it through
        // the page, which framedList() registers on the same list. Without it, typing in the name
        // field goes straight to the listener and skips showImages(). The page pointer is
        // uncounted because the page itself holds this handler, and a counted one would close a
        // ring.
        Forward(ImageSelectorImpl* p, bool images) : page(p), imageRows(images) {}
        void event(const Ref<EventNode>&, const Ref<Event>&) override {
            if (imageRows) page->showImageInfo();
            else if (Ref<SelectionListener> l = page->listener.get()) l->selectionChanged();
        }

    private:
        ImageSelectorImpl* page;
        bool imageRows;
    };

private:
    // The partition -1 of a hosted volume turns into 0xFFFFFFFF here, so receivers of the unsigned
    // lists must expect that value.
    static std::vector<u32> unsignedOf(const std::vector<s32>& v) { return std::vector<u32>(v.begin(), v.end()); }
    static bool fail(u32& code, u32 why) {
        code = why;
        return false;
    }
    // What the image needs in 512-byte sectors, as chosen now.
    u64 neededSectors() {
        u32 b = estimateTask->blockSize();
        if (!rawImage() && leanImage()) return blocksToSectors(estimateTask->estimateA(), b);
        return blocksToSectors(estimateTask->estimateB(), b);
    }

    // Booted, a chosen volume that cannot hold (target role) or give (source
    // role) images says why; the choice stays as it is.
    void tellWhyRefused() {
        Location at = Location::of(selectedDrive(), selectedPartition());
        u32 state = target ? at.writeState() : at.readState();
        // On Windows partition is null and no dialog appears. Booted, only states 1 and 2 are
        // told; 0 needs no word, and 3 is left to the notices on the page.
        if (at.partition && (state == 1 || state == 2)) showImageDriveDialog(page->comp()->frame(), state == 2, target);
    }

    void fill() {
        locations->fill(moreVolumesButton && moreVolumesButton->isChecked());
        // After a rebuild the same numbers may mean another place, so showImages() must not take
        // the next choice for one already shown.
        shownDrive = shownPartition = -1;
        s32 drive = selectedDrive();
        showImages(drive >= 0 ? DplHW::driveAt(u32(drive)) : nullptr, selectedPartition());
    }

    Ref<ScrollView> framedList(Ref<TextList>& list, Ref<Container>& frame) {
        frame = Container::create(2, 0, 0);
        frame->comp()->setLayout(VLayout::create());
        frame->comp()->setFill(true, true);
        frame->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        list = TextList::create(false);
        list->setFont(pageBoldFont());
        Ref<EventHdlr> me(this);
        // The page listens on three nodes of the list: its own for choices, the component's for
        // focus, and the mouse node. event() compares the node to tell a choice from the rest, so
        // they are not interchangeable.
        list->eventNode()->add(me);
        list->comp()->eventNode()->add(me);
        list->comp()->mouseNode()->add(me);
        Ref<ScrollView> scroll = ScrollView::create(View::create(list, 0), true, false);
        scroll->setBackground(list->style()->entry(0).background);
        scroll->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        frame->comp()->add(scroll);
        return scroll;
    }
    Ref<Comp> column() {
        Ref<Comp> c = Comp::create();
        c->setLayout(VLayout::create());
        held.push_back(c);
        return c;
    }
    template <class W>
    Ref<W> hold(const Ref<W>& w) {
        // Keeps a reference past the end of build(), where the local ones go away, and returns the
        // widget so that it can be created and added in one expression.
        held.push_back(w);
        return w;
    }
    Ref<TextCheckButton> checkButton(u32 text) {
        Ref<TextCheckButton> b = TextCheckButton::create(pageText(text), false);
        b->setFont(pageNormalFont());
        b->eventNode()->add(Ref<EventHdlr>(this));
        return b;
    }
    Ref<Label> label(const Ref<String>& text, const Ref<WinFont>& font, u32 colour) {
        Ref<Label> l = hold(Label::create(text));
        l->setFont(font);
        l->setColor(colour);
        return l;
    }

    void build() {
        Ref<EventHdlr> me(this);
        bool hosted = isHostedOnWindows();
        // Left null when booted; fill() and event() test for that.
        if (hosted) moreVolumesButton = checkButton(Txt::MoreVolumes);
        page = Container::create(0);
        Ref<Comp> p = page->comp();
        p->setLayout(VLayout::create());
        p->setFill(true, true);
        p->eventNode()->add(me);

        Ref<Comp> row = Comp::create();
        held.push_back(row);
        row->setLayout(HLayout::create());
        row->setFill(true, true);
        row->setMargins(0, 10, 0, 10);
        row->setGaps(10, 10);
        row->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);

        Ref<Container> locationFrame, imageFrame;
        locationScroll = framedList(locationList, locationFrame);
        held.push_back(locationFrame);
        Ref<Comp> left = column();
        left->setFill(true, true);
        left->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        if (hosted) {
            left->add(moreVolumesButton);
            left->add(hold(Spacer::create(Dim(1, 1))));
        }
        left->add(locationFrame);
        row->add(left);
        p->add(row);

        Ref<Comp> right = column();
        right->setGaps(0, 4);
        right->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_GROW);
        Ref<Label> heading = label(pageText(target ? Txt::StoreImageOn : Txt::LookForImagesOn), pageBoldFont(), 0);
        // These calls also create widgets placed further down: severalButton in the target role,
        // infoBox in the source role. They must therefore come before the bottom row is put
        // together.
        if (target) buildNameBox(right, heading);
        else buildImageColumn(right, heading, imageFrame);

        std::vector<Ref<Image>> pictures;
        // Without the picture the button is still made, with an empty list, as event() and the
        // layout rely on it.
        if (uiResources().speedTest) pictures.push_back(uiResources().speedTest);
        speedTestButton = ImageButton::create(pictures, 0);
        speedTestButton->clickNode()->add(me);
        Ref<Container> bottom = hold(Container::create(0));
        bottom->comp()->setLayout(HLayout::create());
        bottom->comp()->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_VCENTRE);
        // the several-targets caption keeps clear of the speed-test picture
        bottom->comp()->setGaps(BOTTOM_GAP, 0);
        if (target) {
            bottom->comp()->add(severalButton);
            right->add(hold(Filler::create(1, Dim(1, 1))));
        }
        bottom->comp()->add(hold(Spacer::create(Dim(2, 2))));
        bottom->comp()->add(speedTestButton);
        if (!target) {
            right->add(hold(Spacer::create(Dim(2, 2))));
            right->add(infoBox);
        }
        right->add(bottom);
        row->add(right);
    }

    void buildNameBox(const Ref<Comp>& right, const Ref<Label>& heading) {
        Ref<EventHdlr> me(this);
        severalButton = checkButton(Txt::SeveralTargets);
        // its light caption needs a dark face to be read
        formatButton = Button::create(DarkButtonFace::create());
        formatButton->comp()->setLayout(HLayout::create());
        formatButton->comp()->add(hold(Spacer::create(Dim(2, 2))));
        formatButton->comp()->add(label(pageText(Txt::FormatEllipsis), pageBoldFont(), 0xCEE7FF));
        formatButton->clickNode()->add(me);

        Ref<Container> box = hold(Container::create(1, 0x306090, 0, 15));
        Ref<Comp> b = box->comp();
        b->setLayout(VLayout::create());
        b->setInsets(8, 8, 8, 8);
        b->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        right->add(heading);
        b->add(hold(Spacer::create(Dim(5, 5))));
        nameField = InputField::create(240);
        nameField->setFilter(FileNameFilter::create());
        nameField->setMaxLength(NAME_LENGTH);
        nameField->setText(String::create(""));
        nameHandler = Ref<EventHdlr>(new Forward(this, false));
        nameField->eventNode()->add(nameHandler);
        b->add(nameField);
        b->add(hold(Spacer::create(Dim(5, 5))));
        rawImageButton = checkButton(Txt::RawImage);
        b->add(rawImageButton);
        const UiResources& r = uiResources();
        // Three pairs of picture and text: off, on and disabled. The disabled pair repeats the off
        // texts because the toggle is locked by a raw image, which has switched lean off.
        leanToggle = ImageToggle::create(
            false, r.leanCopyOff, toggleLines(Txt::LeanCopyImageOff, Txt::StoresEverySector, Txt::ImageUsedOrNot),
            r.leanCopyOn, toggleLines(Txt::LeanCopyImageOn, Txt::StoresOnlyUsed, Txt::SmallerImageMade),
            r.leanCopyDisabled, toggleLines(Txt::LeanCopyImageOff, Txt::StoresEverySector, Txt::ImageUsedOrNot), true);
        b->add(hold(Spacer::create(Dim(5, 5))));
        leanToggle->eventNode()->add(me);
        // The button wraps the toggle, and both report to this page; event() tells them apart by
        // the sender.
        leanButton = CheckButton::create(leanToggle, false);
        leanButton->eventNode()->add(me);
        b->add(leanButton);
        b->add(hold(Spacer::create(Dim(5, 5))));
        estimateLabel = label(String::create(""), pageNormalFont(), 0);
        freeSpaceLabel = label(String::create(""), pageNormalFont(), 0);
        b->add(estimateLabel);
        b->add(freeSpaceLabel);
        b->add(hold(Spacer::create(Dim(5, 5))));
        b->add(formatButton);
        right->add(box);
    }

    void buildImageColumn(const Ref<Comp>& right, const Ref<Label>& heading, Ref<Container>& imageFrame) {
        imageScroll = framedList(imageList, imageFrame);
        held.push_back(imageFrame);
        // Disabled, so that hasSelection() stays false until a location has been listed.
        imageList->setRowEnabled(imageList->addRow(pageText(Txt::ChooseLocation)), false);
        // Replaces the fixed width build() gave the column, since here it holds a list that should
        // grow with the page.
        right->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        right->setFill(true, true);
        right->add(heading);
        right->add(hold(Spacer::create(Dim(2, 2))));
        right->add(imageFrame);
        imageListHandler = Ref<EventHdlr>(new Forward(this, true));
        imageList->eventNode()->add(imageListHandler);
        infoBox = InfoTableBox::create(pageText(Txt::ImageInfoTitle), 2, 150, 0, 0x306090, 0, 0xCEE7FF, 8, 0);
        infoBox->setTitleShortenable(true);
        // Value 0 is the date and value 1 the size; showImageInfo() and clearImageInfo() use the
        // same numbers.
        infoBox->setCaption(0, pageText(Txt::ImageCreated)->concat(":"));
        infoBox->setCaption(1, pageText(Txt::ImageSize)->concat(":"));
    }

    void enableName() {
        // While the field is enabled it holds what the user typed, which restoring savedName would
        // overwrite.
        if (nameField->comp()->isEnabled()) return;
        nameField->setFilter(FileNameFilter::create());
        nameField->setText(savedName);
        nameField->comp()->setEnabled(true);
    }
    void disableName(u32 notice) {
        // Saved only while enabled. Otherwise, going from one unusable partition to another would
        // store the first notice as the name. A typed "BACKUP" thus survives several notices and
        // returns with the next usable partition.
        if (nameField->comp()->isEnabled()) savedName = nameField->text();
        // The filter is changed before the text is set, because a notice may hold characters, such
        // as spaces, that FileNameFilter refuses.
        nameField->setFilter(AcceptAllFilter::create());
        nameField->setText(pageText(notice));
        nameField->comp()->setEnabled(false);
    }

    void showImages(const Ref<Disk>& drive, s32 partition) {
        bool hosted = isHostedOnWindows();
        // Many events lead here, so a location already shown is not read again. A heading gives no
        // drive and leaves the name field or image list as it stands.
        if (drive && (!hosted || drive->w32IsLogical()) &&
            (partition != shownPartition || selectedDrive() != shownDrive)) {
            shownPartition = partition;
            shownDrive = selectedDrive();
            Location at = Location::of(shownDrive, partition);
            // The hosted case comes first because writeState() is 3 there and would disable the
            // field.
            if (target && hosted) enableName();
            else if (target && at.partition && at.writeState() <= 1) enableName();
            else if (target && at.partition)
                disableName(at.writeState() == 3 ? Txt::VolumeNotUsable : Txt::FileSystemUnreadable);
            if (!target && (hosted || at.partition)) listImages(at);
        }
        updateFreeSpace();
    }
    void listImages(const Location& at) {
        imageList->removeAll();
        images = at.images();
        if (images->size() == 0) {
            // A hosted volume or a whole-disk entry has no file system state worth reporting, so
            // it simply says that there are no images.
            bool plain = !at.partition || at.partition->entry().type == Partition::TYPE_WHOLE_DISK;
            u32 state = plain ? 0 : at.readState();
            imageList->setRowEnabled(imageList->addRow(pageText(state <= 1   ? Txt::NoImages
                                                                : state == 2 ? Txt::FileSystemUnreadable
                                                                             : Txt::VolumeNotUsable)),
                                     false);
            clearImageInfo();
            return;
        }
        // One row per image in list order; chosenImage() relies on it.
        for (u32 i = 0; i < images->size(); i++) imageList->addRow(imageCaption(images->get(i)));
    }

    Ref<String> imageCaption(const Ref<ImageDescriptor>& image) {
        ImageDateTime when;
        image->dateTime(&when);
        return String::create(stripImageExtension(image->name())->str() + " - " + dateOf(when) + " - " +
                              formatSize(image->size(1), 512)->str());
    }
    void showImageInfo() {
        Ref<ImageDescriptor> d = chosenImage();
        // The notice row has no image behind it and leaves the box unchanged.
        if (!d) return;
        std::string title = pageText(Txt::ImageWord)->str() + " '" + stripImageExtension(d->name())->str() + "' (";
        if (d->imageKind() == 1) title += pageText(Txt::KindDrive)->str();
        else if (d->imageKind() == 2) title += pageText(Txt::KindPartition)->str();
        // An image that stores every block (a raw one among them) says so; one made of the used areas says that.
        title += ", " + pageText(d->storesAllBlocks() ? Txt::AllSectors : Txt::UsedAreas)->str();
        if (d->defragAllowed()) title += ", " + pageText(Txt::Defragmentable)->str();
        infoBox->setTitle(String::create(title + ")"));
        ImageDateTime t;
        d->dateTime(&t);
        infoBox->setValue(0, String::create(dateOf(t) + "   " + twoDigits(t.hour) + ":" + twoDigits(t.minute) + ":" +
                                            twoDigits(t.second)));
        // The file size is rounded down to whole sectors: 1000 bytes count as one.
        infoBox->setValue(
            1, String::create(formatSize(d->size(1), 512)->str() + " (" + pageText(Txt::SizeOfData)->str() + ") " +
                              formatSize(d->storedBytes() / 512, 512)->str() + " (" + pageText(Txt::SizeOfFile)->str() +
                              ")"));
    }
    void clearImageInfo() {
        infoBox->setValue(0, String::create(""));
        infoBox->setValue(1, String::create(""));
        infoBox->setTitle(pageText(Txt::ImageInfoTitle));
    }

    void updateEstimate() {
        if (!estimateLabel) return;
        // Raw is asked first and so wins over lean.
        u64 size = rawImage() ? estimateRaw : leanImage() ? estimateLean : estimatePlain;
        estimateLabel->setText(pageText(Txt::EstimatedSize)->concat(formatSize(size, 512)));
    }
    void updateFreeSpace() {
        Location at = Location::of(selectedDrive(), selectedPartition());
        u64 free = 0;
        // Without a disk free stays 0, so the line shows no room when nothing is selected.
        if (at.disk) at.room(free);
        if (!freeSpaceLabel) return;
        freeSpaceLabel->setText(pageText(Txt::FreeSpace)->concat(formatSize(free, 512)));
        u64 needed = !rawImage() && leanImage() ? estimateLean : estimatePlain;
        // An exact fit is enough: 2000 sectors free for 2000 needed keeps the normal colour, 1999
        // changes it.
        freeSpaceLabel->setColor(free >= needed ? 0 : SHORT_OF_ROOM);
    }

    void formatChosen() {
        std::vector<u32> drives = selectedDrives(), parts = selectedPartitions();
        if (drives.empty()) {
            showNoFormatDriveDialog(page->comp()->frame());
            return;
        }
        if (!format) return;
        // The choice is stored in format before the dialog opens, as the dialog is given the same
        // object. Entry k of both lists belongs to the same row.
        format->setFormatSelection(drives, parts);
        showFormatConfirmDialog(page->comp()->frame(), format, drives, parts);
    }

    bool target;
    // Weak, so the page does not keep its listener alive.
    WeakRef<SelectionListener> listener;
    Ref<FormatSelection> format;
    Ref<Container> page;
    Ref<TextList> locationList, imageList;
    Ref<ScrollView> locationScroll, imageScroll;
    Ref<ImageLocationList> locations;
    Ref<InfoTableBox> infoBox;
    Ref<TextCheckButton> severalButton, moreVolumesButton, rawImageButton;
    Ref<String> savedName = String::create("");
    // The location showImages() handled last, -1 for none; fill() resets it.
    s32 shownDrive = -1, shownPartition = -1;
    Ref<EventHdlr> imageListHandler, nameHandler;
    Ref<ImageButton> speedTestButton;
    Ref<Button> formatButton;
    Ref<ImageToggle> leanToggle;
    Ref<CheckButton> leanButton;
    Ref<Label> freeSpaceLabel, estimateLabel;
    // Null until a location has been listed in the source role; its order is that of the rows in
    // imageList.
    Ref<TList<Ref<ImageDescriptor>>> images;
    Ref<InputField> nameField;
    Ref<DriveInfoTask> estimateTask;
    Ref<Object> estimateSubject;
    // In 512-byte sectors, as last read by setEstimateSubject().
    u64 estimateRaw = 0, estimatePlain = 0, estimateLean = 0;
    // Widgets without a member of their own, kept for the life of the page.
    std::vector<Ref<Object>> held;
};
}  // namespace

Ref<ImageSelector> ImageSelector::create(const Ref<SelectionListener>& listener, bool target,
                                         const Ref<FormatSelection>& format) {
    return Ref<ImageSelector>(new ImageSelectorImpl(listener, target, format));
}
