/*
 * Lays out the option page for one pair of source and target types and turns option numbers into
 * controls: a number goes to a check button, then to an input field, and what neither knows goes
 * to the advanced panel. build() makes the controls, even those this copy type has no use for, and
 * arrange() then places or disables the ones that depend on the type. From then on event() works
 * out the dependent fields, toggles and locks again whenever a connected check button changes.
 * LeanCopy, defragmentation and compression each have a picture toggle and a check button made
 * with it, whose ticks are kept equal here.
 */
#include "OptionsScreen.h"
#include "widgets/Filler.h"
#include "widgets/Spacer.h"
#include "HexDigitFilter.h"
#include "ImageToggle.h"
#include "HeldWidgets.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/i18n/TextIds.h"
#include "widgets/compound/TextButton.h"
#include "widgets/compound/TextCheckButton.h"
#include "windowsys/layouts/BoxLayout.h"
#include "platform/textio/StrConv.h"
#include "widgets/InputField.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u32 FIELD_BACKGROUND = 0xFFFFFF, FIELD_TEXT = 0x000000;
constexpr u32 DISABLED_BACKGROUND = 0x5080B0, DISABLED_TEXT = 0x06274E;
constexpr u32 HEADING_COLOUR = 0x000000;
// Ten digits reach 9999999999, past the 4294967295 that 32 bits can hold, so area values need u64.
constexpr u32 AREA_FIELD_LENGTH = 10;

// Every enable or disable of a field brings its colours with it.
void enableField(const Ref<InputField>& f, bool on) {
    f->comp()->setEnabled(on);
    f->setBackground(on ? FIELD_BACKGROUND : DISABLED_BACKGROUND);
    f->setTextColor(on ? FIELD_TEXT : DISABLED_TEXT);
}

Ref<Comp> box(bool vertical) {
    Ref<Comp> c = Comp::create();
    if (vertical) c->setLayout(VLayout::create());
    else c->setLayout(HLayout::create());
    return c;
}

Ref<Label> label(u32 text, bool bold) {
    Ref<Label> l = Label::create(uiText(text));
    Ref<WinFont> f = bold ? uiResources().boldFont : uiResources().normalFont;
    if (f) l->setFont(f);
    if (bold) l->setColor(HEADING_COLOUR);
    return l;
}

Ref<TextCheckButton> check(u32 text, bool checked, bool normalFont) {
    Ref<TextCheckButton> b = TextCheckButton::create(uiText(text), checked);
    if (normalFont && uiResources().normalFont) b->setFont(uiResources().normalFont);
    return b;
}

// A field for decimal numbers, disabled and in the disabled colours until enableField() turns it
// on. A maxLength of 0 sets no limit here, as for the error limit.
Ref<InputField> numberField(u32 width, u32 maxLength, bool normalFont) {
    Ref<InputField> f = InputField::create(width);
    if (maxLength) f->setMaxLength(maxLength);
    f->setFilter(Ref<CharFilter>(new HexDigitFilter(10)));
    f->comp()->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
    if (normalFont && uiResources().normalFont) f->setFont(uiResources().normalFont);
    enableField(f, false);
    return f;
}

// Text that does not parse as a decimal number counts as 0, so a caller cannot tell it from a
// typed 0.
u64 fieldNumber(const Ref<InputField>& f) {
    bool ok = false;
    u64 v = StrConv::num(f->text(), 10, &ok);
    return ok ? v : 0;
}

class OptionsScreenImpl : public OptionsScreen, public EventHdlr {
public:
    OptionsScreenImpl(const Ref<OptionStore>& s, u32 src, u32 dst) : store(s), sourceType(src), targetType(dst) {
        // build() makes Refs to this object before the caller holds one. The count taken here
        // keeps the object from being deleted when such a Ref goes away during construction.
        lockRef();
        mainComp = build();
        // Has to follow the assignment: isShown() climbs to mainComp, and with mainComp still null
        // arrange() would find nothing shown and disable LeanCopy, alignment and defragmentation
        // for every copy type.
        arrange();
        unlockRef();
    }
    Ref<Comp> comp() override { return mainComp; }
    Ref<OptionCheckPanel> advancedPanel() override { return advanced; }

    void setNumber(u32 option, u64 value) override {
        if (Ref<CheckButtonInt> b = checkOf(option)) {
            // getNumber() reads LeanCopy from leanToggle, so the toggle has to be set along with
            // the check button.
            if (option == Opt::LeanCopy) leanToggle->setChecked(value != 0);
            b->setChecked(value != 0);
        } else if (Ref<InputField> f = fieldOf(option)) {
            // The error limit is cut to 32 bits, in getNumber() too: 4294967297 becomes 1. Area
            // sectors are passed on uncut.
            f->setText(StrConv::dec(option == Opt::ErrorThresholdValue ? u32(value) : value));
        } else {
            advanced->setNumber(option, u32(value));
        }
    }
    u64 getNumber(u32 option) override {
        if (option == Opt::LeanCopy) return leanToggle->isChecked() ? 1 : 0;
        if (Ref<CheckButtonInt> b = checkOf(option)) return b->isChecked() ? 1 : 0;
        if (Ref<InputField> f = fieldOf(option))
            return option == Opt::ErrorThresholdValue ? u32(fieldNumber(f)) : fieldNumber(f);
        return advanced->getNumber(option);
    }
    bool isEnabled(u32 option) override {
        if (option == Opt::LeanCopy) return leanToggle->comp()->isEnabled();
        // The five input fields and the two resize options get null from ownEnabled(), so they
        // fall through to the advanced panel, which holds no button for them and answers false.
        if (Ref<CheckButtonInt> b = ownEnabled(option)) return b->comp()->isEnabled();
        return advanced->isEnabled(option);
    }
    void setEnabled(u32 option, bool on) override {
        // A control this copy type does not show is an option the copy does
        // not use: it stays disabled whatever the store says.
        if (checkOf(option) && !isUsable(option)) on = false;
        // This line handles the toggle; leanCheck follows in the ownEnabled() branch below, so
        // both change together.
        if (option == Opt::LeanCopy) leanToggle->comp()->setEnabled(on);
        if (option == Opt::Defragment) {
            defragCheck->comp()->setEnabled(on);
            defragToggle->comp()->setEnabled(on);
        } else if (Ref<CheckButtonInt> b = ownEnabled(option)) {
            b->comp()->setEnabled(on);
        } else {
            advanced->setEnabled(option, on);
        }
    }
    bool isShown(u32 option) override {
        Ref<Comp> c;
        if (Ref<CheckButtonInt> b = checkOf(option)) c = b->comp();
        if (Ref<InputField> f = fieldOf(option)) c = f->comp();
        if (!c) return advanced->isShown(option);
        // A control that was made but not placed has a chain of parents that ends early. For a
        // restore, srcStartField leads to srcStartRow, which is in no box, so its option is not
        // shown; with no image at either end the chain goes on through sourceBox and boxRow to
        // mainComp.
        for (c = c->parent(); c; c = c->parent())
            if (c == mainComp) return true;
        return false;
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<ActionEv> a = ActionEv::cast(ev)) {
            // Compared by identity: build() gave the advanced button this very event object. Other
            // actions are dropped.
            if (Ref<Event>(a) == advancedAction) advanced->show(mainComp->frame());
            return;
        }
        if (!CheckButtonEv::cast(ev)) return;
        enableField(errorLimitField, errorLimitCheck->isChecked());
        enableField(srcStartField, srcAreaCheck->isChecked());
        enableField(srcEndField, srcAreaCheck->isChecked());
        enableField(dstStartField, dstAreaCheck->isChecked());
        enableField(dstEndField, dstAreaCheck->isChecked());
        bool areaInUse = srcAreaCheck->isChecked() || dstAreaCheck->isChecked();
        // Has to come before the defragmentation rule below: without an area it enables
        // defragmentation along with the rest, and that rule takes it back while LeanCopy is off.
        // In the other order it would be left enabled.
        if (sourceType != IMAGE_TYPE && targetType != IMAGE_TYPE) lockForArea(areaInUse);
        // Defragmentation comes only together with LeanCopy, where the copy
        // has it; a restore offers it as far as the image allows (the page
        // checks decide that).
        if (isShown(Opt::LeanCopy) && getNumber(Opt::LeanCopy) == 0) {
            setEnabled(Opt::Defragment, false);
            setNumber(Opt::Defragment, 0);
        } else if (isShown(Opt::LeanCopy)) {
            setEnabled(Opt::Defragment, true);
        }
        // The toggles take over the ticks of the check buttons. This comes last so that a
        // defragmentation cleared above reaches defragToggle too, as setNumber() changed
        // defragCheck alone.
        leanToggle->setChecked(leanCheck->isChecked());
        defragToggle->setChecked(defragCheck->isChecked());
        compressToggle->setChecked(compressCheck->isChecked());
    }

private:
    // Shown for this copy type, and for a raw image backup no option that
    // needs the file systems of the source.
    bool isUsable(u32 option) {
        // Being on the page is not enough: in a raw backup the compression button is shown but not
        // usable, so setEnabled() turns a request to enable it into a disable.
        if (!isShown(option)) return false;
        bool raw = isRawImage() && sourceType != IMAGE_TYPE && targetType == IMAGE_TYPE;
        return !(raw && (option == Opt::Compression || option == Opt::ResizeInfo || option == Opt::ResizeInfoToo));
    }
    // No store, a value of 0 and NOT_SET all count as not raw, so without an answer from the store
    // an image backup is treated as a normal one.
    bool isRawImage() {
        u64 raw = store ? store->getNumber(Opt::RawImage) : 0;
        return raw != 0 && raw != OptionStore::NOT_SET;
    }
    // Null sends an option on to fieldOf() and then to the advanced panel. A new check button on
    // this page needs a case here, or its option ends up at the panel, which ignores numbers it
    // does not hold.
    Ref<CheckButtonInt> checkOf(u32 option) {
        switch (option) {
        case Opt::Verify: return verifyCheck;
        case Opt::Interpartitions: return gapsCheck;
        case Opt::SrcArea: return srcAreaCheck;
        case Opt::DstArea: return dstAreaCheck;
        case Opt::LeanCopy: return leanCheck;
        case Opt::ErrorThresholdActive: return errorLimitCheck;
        case Opt::Align1MiB: return alignCheck;
        case Opt::Compression: return compressCheck;
        case Opt::Defragment: return defragCheck;
        case Opt::ResizeInfo: return resizeInfoCheck;
        case Opt::ResizeInfoToo: return resizeInfo2Check;
        default: return nullptr;
        }
    }
    Ref<InputField> fieldOf(u32 option) {
        switch (option) {
        case Opt::SrcAreaStart: return srcStartField;
        case Opt::SrcAreaEnd: return srcEndField;
        case Opt::DstAreaStart: return dstStartField;
        case Opt::DstAreaEnd: return dstEndField;
        case Opt::ErrorThresholdValue: return errorLimitField;
        default: return nullptr;
        }
    }
    // The check buttons whose enabled state the frame moves through this
    // screen; the resize-information buttons follow the copy type alone.
    Ref<CheckButtonInt> ownEnabled(u32 option) {
        if (option == Opt::ResizeInfo || option == Opt::ResizeInfoToo) return nullptr;
        return checkOf(option);
    }

    Ref<Comp> build() {
        advanced = OptionCheckPanel::create();
        Ref<Comp> main = box(true);
        // the columns keep their places; French needs all of the row's width but for 2 pixels
        main->setMargins(16, 0, 0, 0);
        main->add(hold(Filler::create(1, Dim(1, 1))));
        boxRow = box(false);
        boxRow->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
        boxRow->setGaps(10, 0);
        main->add(boxRow);

        generalColumn = box(true);
        verifyCheck = check(Txt::Verify, true, true);
        gapsCheck = check(Txt::CopyGapsBetween, true, true);
        alignCheck = check(Txt::AlignPartitions, false, true);
        resizeInfoCheck = check(Txt::StoreResizeInformation, false, true);
        resizeInfo2Check = check(Txt::StorePartitionLayout, false, true);
        const UiResources& r = uiResources();
        // toggle() also fills its last argument, so leanCheck, defragCheck and compressCheck exist
        // only after these three calls, and the adds below depend on them. The disabled look
        // repeats the lines of the off look.
        leanToggle =
            toggle(r.leanCopyOff, toggleLines(Txt::LeanCopyOff, Txt::CopiesEverySector, Txt::UsedOrNot), r.leanCopyOn,
                   toggleLines(Txt::LeanCopyOn, Txt::CopiesOnlyAreas, Txt::ThatFileSystemsUse), r.leanCopyDisabled,
                   toggleLines(Txt::LeanCopyOff, Txt::CopiesEverySector, Txt::UsedOrNot), leanCheck);
        defragToggle =
            toggle(r.defragOff, toggleLines(Txt::DefragmentationOff, Txt::NtfsFilesKeep, Txt::TheirLayout), r.defragOn,
                   toggleLines(Txt::DefragmentationOn, Txt::NtfsFilesStored, Txt::OnePieceEach), r.defragDisabled,
                   toggleLines(Txt::DefragmentationOff, Txt::NtfsFilesKeep, Txt::TheirLayout), defragCheck);
        compressToggle =
            toggle(r.zipOff, toggleLines(Txt::CompressionOff, Txt::ImageNotCompressed, Txt::LargerButFaster), r.zipOn,
                   toggleLines(Txt::CompressionOn, Txt::ImageIsCompressed, Txt::SmallerButSlower), r.zipDisabled,
                   toggleLines(Txt::CompressionOff, Txt::ImageNotCompressed, Txt::LargerButFaster), compressCheck);
        generalColumn->add(hold(label(Txt::General, true)));
        generalColumn->add(verifyCheck);
        generalColumn->add(gapsCheck);
        generalColumn->add(defragCheck);
        generalColumn->add(hold(Spacer::create(Dim(200, 1))));
        generalColumn->add(leanCheck);

        // With an image at either end no area can be chosen, so the area controls stay out of the
        // boxes. They are created all the same, as event() and arrange() use them without a null
        // test.
        bool areas = sourceType != IMAGE_TYPE && targetType != IMAGE_TYPE;
        sourceBox = box(true);
        srcAreaCheck = check(Txt::CopyOnlyArea, false, true);
        srcAreaCheck->comp()->setEnabled(false);
        srcStartField = numberField(100, AREA_FIELD_LENGTH, true);
        srcEndField = numberField(100, AREA_FIELD_LENGTH, true);
        srcStartRow = fieldRow(Txt::FirstSector, srcStartField);
        srcEndRow = fieldRow(Txt::LastSector, srcEndField);
        sourceTitle = label(Txt::Source, true);
        if (areas) {
            sourceBox->add(sourceTitle);
            sourceBox->add(srcAreaCheck);
            sourceBox->add(srcStartRow);
            sourceBox->add(srcEndRow);
        }
        // Stands outside the test, so with an image involved the source box still holds a width of
        // 165 though nothing else is in it.
        sourceBox->add(hold(Spacer::create(Dim(165, 1))));

        targetBox = box(true);
        dstAreaCheck = check(Txt::CopyOnlyArea, false, true);
        dstAreaCheck->comp()->setEnabled(false);
        dstStartField = numberField(80, AREA_FIELD_LENGTH, true);
        dstEndField = numberField(80, AREA_FIELD_LENGTH, true);
        dstStartRow = fieldRow(Txt::FirstSector, dstStartField);
        dstEndRow = fieldRow(Txt::LastSector, dstEndField);
        targetTitle = label(Txt::Target, true);
        targetBox->add(targetTitle);
        if (areas) {
            targetBox->add(dstAreaCheck);
            targetBox->add(dstStartRow);
            targetBox->add(dstEndRow);
        }
        errorLimitCheck = TextCheckButton::create(uiText(Txt::StopAfter), false);
        errorLimitField = numberField(80, 0, false);
        errorLimitUnit = Label::create(uiText(Txt::Errors));
        errorLimitUnit->comp()->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        targetBox->add(errorLimitCheck);
        Ref<Comp> limitRow = box(false);
        limitRow->add(hold(Spacer::create(Dim(15, 5))));
        limitRow->add(errorLimitField);
        limitRow->add(hold(Spacer::create(Dim(5, 5))));
        limitRow->add(errorLimitUnit);
        targetBox->add(limitRow);

        for (const Ref<Comp>& c : {generalColumn, sourceBox, targetBox}) {
            c->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
            boxRow->add(c);
        }

        advancedButton = TextButton::create(uiText(Txt::Advanced));
        advancedButton->comp()->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        main->add(hold(Spacer::create(Dim(10, 10))));
        main->add(advancedButton);
        advancedAction = Ref<Event>(new ActionEv(0, nullptr));
        advancedButton->setAction(advancedAction);
        Ref<EventHdlr> me(this);
        advancedButton->actionNode()->add(me);
        // The area boxes as well: their fields follow them at once.
        for (const Ref<CheckButtonInt>& b :
             std::initializer_list<Ref<CheckButtonInt>>{errorLimitCheck, srcAreaCheck, dstAreaCheck})
            b->eventNode()->add(me);
        main->add(hold(Filler::create(1, Dim(1, 1))));
        return main;
    }
    // Makes the toggle and the check button that carries it, both unticked, and hands the second
    // back through shownIn. event() listens to both, so a change at either one updates the page.
    Ref<ImageToggle> toggle(const Ref<Image>& off, const ImageToggle::Lines& offLines, const Ref<Image>& on,
                            const ImageToggle::Lines& onLines, const Ref<Image>& disabled,
                            const ImageToggle::Lines& disabledLines, Ref<CheckButton>& shownIn) {
        Ref<ImageToggle> t = ImageToggle::create(false, off, offLines, on, onLines, disabled, disabledLines, true);
        shownIn = CheckButton::create(t, false);
        Ref<EventHdlr> me(this);
        t->eventNode()->add(me);
        shownIn->eventNode()->add(me);
        return t;
    }
    Ref<Comp> fieldRow(u32 text, const Ref<InputField>& field) {
        Ref<Comp> row = box(false);
        Ref<Label> name = hold(label(text, false));
        name->comp()->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        row->add(name);
        row->add(hold(Spacer::create(Dim(5, 5))));
        row->add(field);
        return row;
    }

    // The controls this copy type shows, in their places.
    void arrange() {
        // An image as source wins: image to image is laid out as a restore, not as a backup.
        bool restore = sourceType == IMAGE_TYPE, backup = !restore && targetType == IMAGE_TYPE;
        // Only an image backup writes resize information or compresses.
        enableResizeInfo(false);
        // build() has already put leanCheck and defragCheck into the column. Taking them out first
        // makes the order of the adds below the order on the page: with no image involved LeanCopy
        // stands above defragmentation, though build() added them the other way round.
        for (const Ref<ContainerInt>& c : std::initializer_list<Ref<ContainerInt>>{
                 compressCheck, leanCheck, resizeInfoCheck, resizeInfo2Check, defragCheck})
            generalColumn->remove(c);
        targetBox->remove(alignCheck);
        if (restore) {
            generalColumn->add(defragCheck);
            targetBox->add(alignCheck);
            srcAreaCheck->comp()->setEnabled(false);
            enableField(srcStartField, false);
            enableField(srcEndField, false);
            if (targetType == IMAGE_TYPE) disableTargetArea();
        } else if (backup) {
            generalColumn->add(resizeInfoCheck);
            generalColumn->add(resizeInfo2Check);
            generalColumn->add(compressCheck);
            enableResizeInfo(!isRawImage());
            disableTargetArea();
        } else {
            targetBox->add(alignCheck);
            generalColumn->add(leanCheck);
            generalColumn->add(defragCheck);
        }
        // Runs after the adds, as isShown() depends on them. A backup disables all three options
        // here, a restore LeanCopy alone, and a copy without images none.
        for (u32 option : {Opt::LeanCopy, Opt::Align1MiB, Opt::Defragment})
            if (!isShown(option)) setEnabled(option, false);
    }
    // Compression belongs to this group in spite of the name: the three are enabled together, for
    // an image backup that is not raw. A raw one keeps them on the page but disabled.
    void enableResizeInfo(bool on) {
        resizeInfoCheck->comp()->setEnabled(on);
        resizeInfo2Check->comp()->setEnabled(on);
        compressCheck->comp()->setEnabled(on);
    }
    void disableTargetArea() {
        dstAreaCheck->comp()->setEnabled(false);
        enableField(dstStartField, false);
        enableField(dstEndField, false);
    }
    // A copy of block ranges copies sectors: it cannot leave out unused
    // space, defragment or move partitions onto 1 MiB boundaries.
    void lockForArea(bool inUse) {
        if (inUse) {
            leanCheck->setChecked(false);
            defragCheck->setChecked(false);
            leanToggle->setChecked(false);
            defragToggle->setChecked(false);
            for (const Ref<CheckButtonInt>& b :
                 std::initializer_list<Ref<CheckButtonInt>>{leanToggle, leanCheck, defragToggle, defragCheck})
                b->comp()->setEnabled(false);
            // A range takes whatever sectors lie in it, gaps included, so this box is ticked and
            // fixed where the others are cleared.
            gapsCheck->setChecked(true);
            gapsCheck->comp()->setEnabled(false);
            alignCheck->setChecked(false);
            alignCheck->comp()->setEnabled(false);
        } else {
            // Gives back the enabled states but not the earlier ticks: LeanCopy, defragmentation
            // and alignment stay off and the copying of gaps stays on until they are changed
            // again.
            for (const Ref<CheckButtonInt>& b : std::initializer_list<Ref<CheckButtonInt>>{
                     defragCheck, defragToggle, leanToggle, leanCheck, gapsCheck, alignCheck})
                b->comp()->setEnabled(true);
        }
    }

    // May be null; it is asked for RawImage alone.
    Ref<OptionStore> store;
    Ref<TextCheckButton> verifyCheck, gapsCheck, alignCheck;
    // Each toggle and the check button declared after it form a pair. Code that changes the tick
    // of one has to change the other as well, or leave it to the end of event().
    Ref<ImageToggle> leanToggle;
    Ref<CheckButton> leanCheck;
    Ref<ImageToggle> defragToggle;
    Ref<CheckButton> defragCheck;
    Ref<ImageToggle> compressToggle;
    Ref<CheckButton> compressCheck;
    Ref<TextCheckButton> srcAreaCheck;
    Ref<InputField> srcStartField, srcEndField;
    Ref<TextCheckButton> dstAreaCheck;
    Ref<InputField> dstStartField, dstEndField;
    Ref<TextCheckButton> errorLimitCheck;
    Ref<Label> errorLimitUnit;
    Ref<InputField> errorLimitField;
    Ref<Comp> mainComp, boxRow, targetBox, sourceBox;
    Ref<Label> sourceTitle, targetTitle;
    Ref<Comp> srcStartRow, srcEndRow, dstStartRow, dstEndRow;
    Ref<TextCheckButton> resizeInfoCheck, resizeInfo2Check;
    Ref<Comp> generalColumn;
    Ref<Event> advancedAction;
    Ref<OptionCheckPanel> advanced;
    Ref<TextButton> advancedButton;
    // Set in the initialiser list, before the constructor body calls build() and arrange(), which
    // choose the layout by them.
    u32 sourceType, targetType;
    HeldWidgets hold;
};
}  // namespace

Ref<OptionsScreen> OptionsScreen::create(const Ref<OptionStore>& store, u32 sourceType, u32 targetType) {
    return Ref<OptionsScreen>(new OptionsScreenImpl(store, sourceType, targetType));
}
