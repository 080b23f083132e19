/*
 * Runs the window in which the user picks boot-record fixes and a disk geometry. open() reuses one
 * window and one handler, kept in static slots, and fills the window with a new
 * MbrOptionsDialogImpl each time. Changes of the radio buttons and check boxes reach the dialog's
 * own event(), which brings the number fields in line with the chosen geometry. OK, Cancel and Esc
 * go to MbrDialogHandler, which checks the geometry, collects the choices, closes the window and
 * only then calls the listener. A separate function shows a wait notice.
 */
#include "MbrOptionsDialog.h"
#include "widgets/Container.h"
#include "widgets/CharFilter.h"
#include "widgets/Button.h"
#include "widgets/Filler.h"
#include "widgets/Spacer.h"
#include "widgets/RadioGroup.h"
#include <algorithm>
#include <string>
#include "HeldWidgets.h"
#include "HexDigitFilter.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "partition/Partition.h"
#include "partition/PartitionTypes.h"
#include "widgets/compound/TextButton.h"
#include "widgets/compound/TextCheckButton.h"
#include "widgets/compound/TextRadioButton.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "platform/textio/StdIO.h"
#include "platform/textio/StrConv.h"
#include "windowsys/windowing/Events.h"
#include "widgets/Dialog.h"
#include "widgets/InputField.h"
#include "widgets/Label.h"
#include "widgets/WidgetEvents.h"

namespace {
// Serves both as the partition number that means no partition and as the largest value
// fieldNumber() accepts.
constexpr u32 NONE = 0xFFFFFFFF;
constexpr u32 BACKGROUND = 0xffffe1;
constexpr u32 TEXT_COLOUR = 0x000000, GREY = 0xc0c0c0;
constexpr u32 FIELD_BACKGROUND = 0xffffff, BAD_FIELD_BACKGROUND = 0xffc0c0, ERROR_COLOUR = 0xc00000;
// Indexes into the geometry arrays of MbrHelperOptions. The radio buttons follow the same order,
// with Normal at 0 and Large at 1.
constexpr u32 LBA = 2, USER = 3;
// Wide enough for three digits of the normal font.
constexpr u32 HS_WIDTH = 30;

// Text numbers for uiText(). The two T_WAIT entries belong to the wait notice, the others to the
// options dialog.
enum : u32 {
    T_TITLE = 244,
    T_OK = 245,
    T_CANCEL = 246,
    T_GEOMETRY = 247,
    T_TABLE = 248,
    T_BOOT_SECTOR = 249,
    T_TYPE = 250,
    T_SIZE = 251,
    T_MBR_CHS = 252,
    T_SIGNATURE = 253,
    T_BS_OFFSET = 254,
    T_BS_CHS = 255,
    T_LBA = 256,
    T_VOLUME_ID = 257,
    T_OLD = 258,
    T_NEW = 259,
    T_BAD_GEOMETRY = 260,
    T_WAIT_TITLE = 571,
    T_WAIT_TEXT = 572,
};

Ref<String> str(const std::string& s) { return String::create(s); }

Ref<Comp> row() {
    Ref<Comp> c = Comp::create();
    c->setLayout(HLayout::create());
    c->setGaps(4, 0);
    return c;
}

// Returns 0 for text that is not a usable number. Callers can treat that as an error because
// showGeometryError() accepts values from 1 upwards only.
u32 fieldNumber(const Ref<InputField>& f) {
    bool ok = false;
    u64 v = StrConv::num(f->text(), 10, &ok);
    // Too long for the field's digits is as wrong as no number.
    return ok && v <= NONE ? u32(v) : 0;
}

// A type without a known name is shown with empty brackets after its number.
std::string typeText(u32 type) {
    Ref<String> name = partitionTypeName(type);
    return "0x" + StrConv::hex(type, 2)->str() + " (" + (name ? name->str() : "") + ")";
}

// Declared ahead because the handler holds a Ref to the dialog. The handler's event() is defined
// after the dialog class, since it calls the dialog's methods.
class MbrOptionsDialogImpl;

// The answers of one opening: Esc and Cancel skip the fixes, OK hands the
// chosen ones over; whichever comes first is the only answer.
class MbrDialogHandler : public EventHdlr {
public:
    explicit MbrDialogHandler(const Ref<MbrDialogListener>& l) : listener(l) {}
    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override;
    Ref<MbrOptionsDialogImpl> dialog;
    Ref<MbrDialogListener> listener;
};

// One window, its frame and one handler serve all openings. The slots are allocated and never
// deleted, so no static destructor releases them at program exit.
Ref<Dialog>& windowSlot = *new Ref<Dialog>();
Ref<Frame>& frameSlot = *new Ref<Frame>();
Ref<MbrDialogHandler>& handlerSlot = *new Ref<MbrDialogHandler>();

class MbrOptionsDialogImpl : public MbrOptionsDialog, public EventHdlr {
public:
    MbrOptionsDialogImpl(const MbrHelperOptions& o, const MbrHelperOptions& a, const Ref<Disk>& src, u32 srcPart,
                         const Ref<Disk>& dst, u32 dstPart, u32 type, u64 size)
        : options(o),
          available(a),
          source(src),
          sourcePartition(srcPart),
          target(dst),
          targetPartition(dstPart),
          newType(type),
          newSize(size) {
        // build() registers this object with its widgets through temporary Refs, before an owner
        // holds it. The lock keeps the release of such a Ref from destroying the object inside its
        // own constructor.
        lockRef();
        build();
        unlockRef();
    }
    Ref<Comp> comp() override { return content->comp(); }

    MbrHelperOptions chosen() override {
        // Starting from a copy lets everything the dialog does not edit, such as the first three
        // geometries, pass through unchanged.
        MbrHelperOptions r = options;
        r.adjustPartitionType = typeCheck->isChecked() ? 1 : 0;
        r.resizePartition = sizeCheck->isChecked() ? 1 : 0;
        r.adjustMBRCHS = mbrChsCheck->isChecked() ? 1 : 0;
        r.changeMBRWinIDAndBCD = signatureCheck->isChecked() ? 1 : 0;
        r.adjustBSOffset = bsOffsetCheck->isChecked() ? 1 : 0;
        r.adjustBSCHS = bsChsCheck->isChecked() ? 1 : 0;
        r.patchLBA = lbaCheck->isChecked() ? 1 : 0;
        r.changeTargetVolumeID = volumeIdCheck->isChecked() ? 1 : 0;
        r.chsIndex = selectedGeometry();
        // The casts cut off high bits: 300 heads would become 44. The handler therefore calls
        // geometryValid(), which sees the full number, before it calls chosen(). With another
        // geometry selected the fields hold that geometry's numbers, and the User entry becomes a
        // copy of them.
        r.cylinders[USER] = u16(fieldNumber(cylinderField));
        r.heads[USER] = u8(fieldNumber(headField));
        r.sectorsPerTrack[USER] = u8(fieldNumber(sectorField));
        return r;
    }
    bool geometryValid() override {
        // Only User's numbers are typed in; the other three geometries are accepted as they were
        // given.
        if (selectedGeometry() != USER) return true;
        return ChsLimits::valid(fieldNumber(cylinderField), fieldNumber(headField), fieldNumber(sectorField));
    }
    // Marks what is out of range and says so; the dialog stays open.
    void showGeometryError() {
        u32 limits[3] = {ChsLimits::MAX_CYLINDERS, ChsLimits::MAX_HEADS, ChsLimits::MAX_SECTORS};
        Ref<InputField> fields[3] = {cylinderField, headField, sectorField};
        for (u32 i = 0; i < 3; ++i) {
            u32 v = fieldNumber(fields[i]);
            // Each field is judged on its own, so only the wrong ones are coloured. Unreadable
            // text counts as 0 and is marked too. Fields that are now right get their normal
            // background back.
            fields[i]->setBackground(v >= 1 && v <= limits[i] ? FIELD_BACKGROUND : BAD_FIELD_BACKGROUND);
        }
        errorLine->setText(uiText(T_BAD_GEOMETRY));
        StdIO::out()
            ->str("boot-record geometry refused: ")
            .str(cylinderField->text())
            .str("/")
            .str(headField->text())
            .str("/")
            .str(sectorField->text())
            .endl();
    }
    void close() {
        // Set before the window is hidden, so that an event arriving while it closes finds the
        // dialog answered and the listener is not called twice.
        answered = true;
        if (windowSlot) windowSlot->hide();
        // Empties the shared frame for the next opening. The handler's Ref still keeps this dialog
        // object alive after its content has left the window.
        if (frameSlot) frameSlot->content()->removeAll();
    }
    bool isAnswered() const { return answered; }
    Ref<TextButton> ok() { return okButton; }
    Ref<TextButton> cancel() { return cancelButton; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        // The buttons' clicks are the handler's; everything else may have
        // changed the geometry choice.
        if (!built || ButtonEv::cast(ev)) return;
        followGeometry();
    }

private:
    // The position in the array is the geometry index, so the order must match the geometry
    // arrays. With no button selected it falls back to Normal.
    u32 selectedGeometry() {
        Ref<TextRadioButton> radios[4] = {normalRadio, largeRadio, lbaRadio, userRadio};
        for (u32 i = 0; i < 4; ++i)
            if (radios[i]->isSelected()) return i;
        return 0;
    }
    // The fields show the chosen geometry; only User's can be typed into.
    void followGeometry() {
        u32 g = selectedGeometry();
        bool user = g == USER;
        for (const Ref<InputField>& f : {cylinderField, headField, sectorField}) {
            f->comp()->setEnabled(user);
            f->setBackground(FIELD_BACKGROUND);
        }
        // Any change of choice takes back an earlier error message, just as the loop above takes
        // back the error colour.
        errorLine->setText(str(""));
        // User has no numbers of its own to load: the fields keep those shown last as a starting
        // point. After LBA with 64/255/63, switching to User leaves these three ready for editing.
        if (user) return;
        cylinderField->setText(StrConv::dec(options.cylinders[g]));
        headField->setText(StrConv::dec(options.heads[g]));
        sectorField->setText(StrConv::dec(options.sectorsPerTrack[g]));
    }

    Ref<Label> heading(u32 text) {
        Ref<Label> l = Label::create(uiText(text));
        if (Ref<WinFont> f = uiResources().boldFont) l->setFont(f);
        l->setColor(TEXT_COLOUR);
        return l;
    }
    Ref<TextCheckButton> step(u32 text, u8 preset, u8 allowed) {
        // The tick comes from preset alone; allowed only decides whether the box is enabled.
        Ref<TextCheckButton> b = TextCheckButton::create(uiText(text), preset != 0, TEXT_COLOUR, GREY);
        if (Ref<WinFont> f = uiResources().normalFont) b->setFont(f);
        b->eventNode()->add(Ref<EventHdlr>(this));
        if (!allowed) b->comp()->setEnabled(false);
        return b;
    }
    Ref<InputField> geometryField(u32 width, u32 maxLength, u32 value) {
        Ref<InputField> f = InputField::create(width);
        f->setMaxLength(maxLength);
        // With base 10 the filter lets only decimal digits through, so signs and letters cannot be
        // typed. The length limit still admits numbers above the allowed range, which
        // geometryValid() has to catch.
        f->setFilter(Ref<CharFilter>(new HexDigitFilter(10)));
        f->setBackground(FIELD_BACKGROUND);
        if (Ref<WinFont> font = uiResources().normalFont) f->setFont(font);
        f->comp()->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        f->setText(StrConv::dec(value));
        return f;
    }
    Ref<Comp> indented(const Ref<Label>& info) {
        Ref<Comp> r = row();
        r->add(held(Spacer::create(Dim(16, 1))));
        r->add(info);
        return r;
    }

    void build() {
        content = Container::create(1, BACKGROUND);
        Ref<Comp> c = content->comp();
        c->setLayout(VLayout::create());
        c->setInsets(10, 8, 10, 8);
        c->setGaps(0, 2);
        Ref<EventHdlr> me(this);

        heading1 = heading(T_GEOMETRY);
        c->add(heading1);
        geometryRow = row();
        const char* names[4] = {"Normal", "Large", "LBA", "User"};
        // Pointers to the members, so that the loop fills the fields themselves and not copies of
        // their null Refs.
        Ref<TextRadioButton>* radios[4] = {&normalRadio, &largeRadio, &lbaRadio, &userRadio};
        for (u32 i = 0; i < 4; ++i) {
            *radios[i] = TextRadioButton::create(str(names[i]), 0);
            if (Ref<WinFont> f = uiResources().normalFont) (*radios[i])->setFont(f);
            (*radios[i])->eventNode()->add(me);
            // The order of insertion gives each button its index in the group, on which
            // selectedAt(LBA) below relies.
            geometryGroup.ins(*radios[i]);
            geometryRow->add(*radios[i]);
        }
        geometryGroup.eventNode()->add(me);
        c->add(geometryRow);
        // All three fields start with LBA's numbers, in step with the radio button that is
        // selected at the end of build().
        cylinderField = geometryField(50, 5, options.cylinders[LBA]);
        headField = geometryField(HS_WIDTH, 3, options.heads[LBA]);
        sectorField = geometryField(HS_WIDTH, 3, options.sectorsPerTrack[LBA]);
        Ref<Comp> fields = row();
        const char* letters[3] = {"C", "H", "S"};
        Ref<InputField> inputs[3] = {cylinderField, headField, sectorField};
        for (u32 i = 0; i < 3; ++i) {
            // The letters have no field of their own, so held keeps them alive, as it does the
            // spacers and fillers.
            Ref<Label> l = held(Label::create(str(letters[i])));
            if (Ref<WinFont> f = uiResources().normalFont) l->setFont(f);
            fields->add(l);
            fields->add(inputs[i]);
        }
        c->add(fields);
        errorLine = Label::create(str(""));
        if (Ref<WinFont> f = uiResources().normalFont) errorLine->setFont(f);
        errorLine->setColor(ERROR_COLOUR);
        c->add(errorLine);
        c->add(held(Filler::create(1)));

        // Stays null without a target disk or with NONE as the partition number, so the code below
        // must test it before reading the old type or size.
        Ref<Partition> part = target && targetPartition != NONE ? target->getPartition(targetPartition) : nullptr;
        heading2 = heading(T_TABLE);
        c->add(heading2);
        // Both info labels are always created, but each enters the column only when its step is
        // available and there is a partition to compare with.
        typeInfo = Label::create(str(""));
        sizeInfo = Label::create(str(""));
        for (const Ref<Label>& l : {typeInfo, sizeInfo})
            if (Ref<WinFont> f = uiResources().normalFont) l->setFont(f);
        // Without the target partition there is nothing to compare: the
        // type and size steps cannot be taken.
        typeCheck = step(T_TYPE, options.adjustPartitionType, part ? available.adjustPartitionType : 0);
        c->add(typeCheck);
        if (part && available.adjustPartitionType) {
            std::string oldType = typeText(part->entry().type), next = typeText(newType);
            typeInfo->setText(str(uiText(T_OLD)->str() + ": " + oldType + ", " + uiText(T_NEW)->str() + ": " + next));
            c->add(indented(typeInfo));
        }
        sizeCheck = step(T_SIZE, options.resizePartition, part ? available.resizePartition : 0);
        c->add(sizeCheck);
        if (part && available.resizePartition) {
            Ref<String> oldSize = formatSizeMBUnit(part->blockCount(), part->blockSize());
            // newSize counts blocks of 512 bytes, while the old size above is counted in the
            // partition's own block size. Each must be formatted with its own unit for the two to
            // be comparable.
            Ref<String> next = formatSizeMBUnit(newSize, 512);
            sizeInfo->setText(
                str(uiText(T_OLD)->str() + ": " + oldSize->str() + ", " + uiText(T_NEW)->str() + ": " + next->str()));
            c->add(indented(sizeInfo));
        }
        mbrChsCheck = step(T_MBR_CHS, options.adjustMBRCHS, available.adjustMBRCHS);
        c->add(mbrChsCheck);
        signatureCheck = step(T_SIGNATURE, options.changeMBRWinIDAndBCD, available.changeMBRWinIDAndBCD);
        c->add(signatureCheck);
        StdIO::out()
            ->str(available.changeMBRWinIDAndBCD ? "mbrResetDiskSignature enabled" : "mbrResetDiskSignature disabled")
            .endl();
        c->add(held(Filler::create(1)));

        heading3 = heading(T_BOOT_SECTOR);
        c->add(heading3);
        bsOffsetCheck = step(T_BS_OFFSET, options.adjustBSOffset, available.adjustBSOffset);
        bsChsCheck = step(T_BS_CHS, options.adjustBSCHS, available.adjustBSCHS);
        lbaCheck = step(T_LBA, options.patchLBA, available.patchLBA);
        volumeIdCheck = step(T_VOLUME_ID, options.changeTargetVolumeID, available.changeTargetVolumeID);
        for (const Ref<TextCheckButton>& b : {bsOffsetCheck, bsChsCheck, lbaCheck, volumeIdCheck}) c->add(b);

        Ref<Comp> buttons = row();
        buttons->setGaps(8, 0);
        buttons->setMargins(0, 8, 0, 0);
        okButton = StdDialog::create(uiText(T_OK));
        cancelButton = StdDialog::create(uiText(T_CANCEL));
        buttons->add(okButton);
        buttons->add(cancelButton);
        c->add(buttons);

        // LBA is preselected whatever chsIndex the options carry.
        geometryGroup.selectedAt(LBA);
        // Until here event() ignores what arrives, because followGeometry() uses radio buttons,
        // fields and the error line that may not exist yet. The call below then does the first
        // update by hand.
        built = true;
        followGeometry();
    }

    Ref<Container> content;
    Ref<TextButton> okButton, cancelButton;
    Ref<TextCheckButton> typeCheck, sizeCheck, mbrChsCheck, signatureCheck, bsOffsetCheck, bsChsCheck, lbaCheck,
        volumeIdCheck;
    Ref<Label> typeInfo, sizeInfo, errorLine;
    RadioGroup geometryGroup;
    Ref<Comp> geometryRow;
    Ref<TextRadioButton> normalRadio, largeRadio, lbaRadio, userRadio;
    Ref<Label> heading1, heading2, heading3;
    Ref<InputField> cylinderField, headField, sectorField;
    // built opens event() for updates once the widgets exist; answered goes from false to true
    // once and is not reset, as each opening makes a new dialog object.
    bool built = false, answered = false;
    MbrHelperOptions options, available;
    Ref<Disk> source;
    u32 sourcePartition;
    Ref<Disk> target;
    u32 targetPartition;
    u32 newType;
    u64 newSize;
    HeldWidgets held;
};

void MbrDialogHandler::event(const Ref<EventNode>&, const Ref<Event>& ev) {
    // Local Refs to the dialog and the listener keep both alive for this call. A listener that
    // opens the window again replaces the handler's fields while this code is still running.
    Ref<MbrOptionsDialogImpl> d = dialog;
    if (!d || d->isAnswered()) return;
    Ref<MbrDialogListener> l = listener;
    if (Ref<KeyEv> k = KeyEv::cast(ev)) {
        // Other keys are passed on, so typing in the number fields is not blocked here.
        if (k->code() != Key::ESC) return k->pass();
        // Pressed and released are one Esc: the first closes and answers.
        d->close();
        if (l) l->skipBootRecordStep();
        return;
    }
    Ref<ButtonEv> b = ButtonEv::cast(ev);
    // Button events with another id are ignored, and so is anything that is neither a key nor a
    // button event.
    if (!b || b->id() != 2) return;
    if (b->button() == Ref<ButtonInt>(d->cancel())) {
        d->close();
        if (l) l->skipBootRecordStep();
        return;
    }
    // The dialog is not yet answered at this point, so after an error the user can correct the
    // numbers and press OK again.
    if (!d->geometryValid()) return d->showGeometryError();
    // The choices are read before close() takes the content out of the window, and the listener is
    // called last, when the window is already free for another opening.
    MbrHelperOptions chosen = d->chosen();
    d->close();
    if (l) l->dialogExecuteMbrHelper(chosen, false);
}
}  // namespace

void MbrOptionsDialog::open(const Ref<Frame>& parent, const MbrHelperOptions& options,
                            const MbrHelperOptions& available, const Ref<MbrDialogListener>& listener,
                            const Ref<Disk>& source, u32 sourcePartition, const Ref<Disk>& target, u32 targetPartition,
                            u32 newType, u64 newSize) {
    bool created = !windowSlot;
    if (created) {
        // The parent and title are taken only at the first opening; later calls keep the window
        // made here.
        windowSlot = Dialog::create(parent, uiText(T_TITLE), Dialog::MODAL);
        frameSlot = windowSlot->frame();
        frameSlot->content()->setLayout(VLayout::create());
        frameSlot->setBackground(BACKGROUND);
    } else {
        frameSlot->content()->removeAll();
    }
    if (!handlerSlot) handlerSlot = Ref<MbrDialogHandler>(new MbrDialogHandler(listener));
    // The handler outlives each opening, so its listener and, below, its dialog must be replaced
    // every time. Otherwise the answer would go to the previous caller.
    handlerSlot->listener = listener;
    Ref<MbrOptionsDialogImpl> d(new MbrOptionsDialogImpl(options, available, source, sourcePartition, target,
                                                         targetPartition, newType, newSize));
    handlerSlot->dialog = d;
    Ref<EventHdlr> h(handlerSlot);
    d->comp()->eventNode()->add(h);
    d->ok()->eventNode()->add(h);
    d->cancel()->eventNode()->add(h);
    frameSlot->content()->add(d);
    // A window that is still visible keeps the place and size the user sees; only a new or hidden
    // one is placed and fitted again.
    bool place = created || !frameSlot->isVisible();
    if (place) {
        frameSlot->setPosition(200, 140);
        frameSlot->setSize(320, 240);
    }
    windowSlot->show();
    if (place) {
        // 320 x 240 at least, and all of the steps however long their texts.
        frameSlot->layoutPass();
        frameSlot->fitContent(Dim(320, 240));
    }
    frameSlot->activate();
    d->ok()->comp()->requestFocus();
    frameSlot->layoutPass();
}

// Null until open() has run for the first time.
Ref<Frame> MbrOptionsDialog::window() { return frameSlot; }

// The notice is already on screen when this returns. No button is added here, and the caller gets
// an MbrWaitNotice made from the dialog.
Ref<MbrWaitNotice> openMbrConfirmDialog(const Ref<Frame>& parent) {
    Ref<StdDialog> d = StdDialog::create(parent, uiText(T_WAIT_TITLE), StdDialog::MODAL);
    d->set(StdDialog::INFORMATION);
    d->addText(uiText(T_WAIT_TEXT));
    d->show();
    return Ref<MbrWaitNotice>(new MbrWaitNotice(d));
}
