/*
 * Builds one check button per copy option up front and keeps it in a map by option number, so
 * values and enabled states can be set and read before a dialog exists and after it is hidden.
 * Buttons that do not suit the running system are made as well and answer like the others, but
 * they stay out of the visible tree, and isShown() tells the two apart. show() puts the finished
 * tree into a modal dialog on its first call. Escape, a dialog event or the close box merely hides
 * that dialog, so the states last as long as the panel.
 */
#include "OptionCheckPanel.h"
#include "widgets/Filler.h"
#include <map>
#include "HeldWidgets.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/OptionIndex.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/i18n/TextIds.h"
#include "widgets/compound/TextCheckButton.h"
#include "windowsys/layouts/BoxLayout.h"
#include "widgets/Container.h"
#include "widgets/Dialog.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u32 TEXT_COLOUR = 0x000000;
constexpr u32 GREY_COLOUR = 0x808080;
constexpr u32 KEY_ESCAPE = 1;
constexpr u32 PANEL_BACKGROUND = 0xFFFFE1;

// One button of a column: the option it stands for, its caption and whether it starts ticked.
struct PanelOption {
    u32 option, text;
    bool flag;
};
// In the order of the columns.
constexpr PanelOption GENERAL[] = {
    {Opt::BriskCopy, Txt::BriskCopyQuickMode, true},   {Opt::GentleRead, Txt::GentleReadReadDamaged, true},
    {Opt::CachedMem, Txt::CachedMemory, true},         {Opt::SharedMem, Txt::SharedMemory, true},
    {Opt::Animation, Txt::ShowAnimation, true},        {Opt::Vss, Txt::UseShadowCopies, true},
    {Opt::VolumesUsable, Txt::CopyVolumesInUse, true}, {Opt::BackupTempFiles, Txt::IncludePageHibernation, false}};
constexpr PanelOption SOURCE[] = {
    {Opt::SrcIrq, Txt::UseInterruptsIRQ, true},       {Opt::SrcDma, Txt::UseDMA, true},
    {Opt::SrcReadAhead, Txt::ReadAhead, true},        {Opt::SrcWriteCache, Txt::WriteCache, true},
    {Opt::SrcMultiSector, Txt::MultiSectorPIO, true}, {Opt::SrcSingleSectorPio, Txt::SingleSectorPIO, true},
    {Opt::SrcCooldown, Txt::CoolDownPauses, false}};
constexpr PanelOption TARGET[] = {
    {Opt::DstIrq, Txt::UseInterruptsIRQ, true},       {Opt::DstDma, Txt::UseDMA, true},
    {Opt::DstReadAhead, Txt::ReadAhead, true},        {Opt::DstWriteCache, Txt::WriteCache, true},
    {Opt::DstMultiSector, Txt::MultiSectorPIO, true}, {Opt::DstSingleSectorPio, Txt::SingleSectorPIO, true},
    {Opt::DstCooldown, Txt::CoolDownPauses, false}};
// The shadow options only mean something to a program hosted on Windows.
bool isShadowOption(u32 option) { return option == Opt::Vss || option == Opt::VolumesUsable; }

Ref<Label> heading(u32 text) {
    Ref<Label> l = Label::create(uiText(text));
    // Without a loaded bold font the label keeps the font it was created with.
    if (uiResources().boldFont) l->setFont(uiResources().boldFont);
    l->setColor(TEXT_COLOUR);
    return l;
}

Ref<Comp> column() {
    Ref<Comp> c = Comp::create();
    c->setLayout(VLayout::create());
    return c;
}

class OptionCheckPanelImpl : public OptionCheckPanel, public EventHdlr, public CloseHdlr {
public:
    OptionCheckPanelImpl() {
        lockRef();
        mainComp = build();
        unlockRef();
    }
    Ref<Comp> comp() override { return mainComp; }
    void show(const Ref<Frame>& parent) override {
        // The parent counts on the first call alone; a later call shows the same dialog whatever
        // parent it is given.
        if (!dialog) {
            dialog = Dialog::create(parent, uiText(Txt::Advanced), Dialog::MODAL | Dialog::CENTRED | Dialog::CLOSE_BOX);
            Ref<Container> box = hold(Container::create(1, PANEL_BACKGROUND));
            box->comp()->setLayout(VLayout::create());
            box->comp()->setMargins(10, 10, 10, 10);
            box->comp()->add(mainComp);
            dialog->content()->comp()->setLayout(VLayout::create());
            dialog->content()->comp()->add(box);
            Ref<EventHdlr> me(this);
            // Listens at the dialog and at its content, as event() takes both dialog events and
            // keys.
            dialog->eventNode()->add(me);
            dialog->content()->comp()->eventNode()->add(me);
            dialog->frame()->setCloseHdlr(Ref<CloseHdlr>(this));
        }
        dialog->show();
    }
    void hide() override {
        if (dialog) dialog->hide();
    }
    void setNumber(u32 option, u32 value) override {
        // A value other than 0 ticks the button, so a 5 is read back by getNumber() as 1.
        if (Ref<TextCheckButton> b = button(option)) b->setChecked(value != 0);
    }
    u32 getNumber(u32 option) override {
        Ref<TextCheckButton> b = button(option);
        return b && b->isChecked() ? 1 : 0;
    }
    bool isEnabled(u32 option) override {
        Ref<TextCheckButton> b = button(option);
        return b && b->comp()->isEnabled();
    }
    void setEnabled(u32 option, bool on) override {
        if (Ref<TextCheckButton> b = button(option)) b->comp()->setEnabled(on);
    }
    bool isShown(u32 option) override {
        Ref<TextCheckButton> b = button(option);
        // Walks up from the button to mainComp. Booted, the Vss button has no parent and the walk
        // ends at once; hosted on Windows, the SrcDma button leads to sourceColumn, which was not
        // put into columnRow, so the walk ends there.
        for (Ref<Comp> c = b ? b->comp()->parent() : nullptr; c; c = c->parent())
            if (c == mainComp) return true;
        return false;
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (DialogEv::cast(ev)) {
            hide();
        } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            if (k->code() == KEY_ESCAPE) hide();
        }
    }
    void closeRequested(const Ref<Frame>&) override { hide(); }

private:
    Ref<Comp> build() {
        Ref<Comp> main = column();
        main->add(hold(Filler::create(1, Dim(1, 1))));
        columnRow = Comp::create();
        columnRow->setLayout(HLayout::create());
        columnRow->setGaps(16, 0);
        main->add(columnRow);
        bool windows = isHostedOnWindows();

        generalColumn = column();
        generalColumn->add(hold(heading(Txt::General)));
        // Each option gets its button, whether it is shown or not. Hosted on Windows the panel has
        // one column of 8 buttons; otherwise it has three, of 6, 7 and 7.
        for (const PanelOption& o : GENERAL) {
            Ref<TextCheckButton> b = make(o);
            if (!isShadowOption(o.option) || windows) generalColumn->add(b);
        }
        // Both have true in GENERAL, and these calls clear them again. They need the loop above to
        // have run, as button() gives null for an option without an entry.
        button(Opt::BriskCopy)->setChecked(false);
        button(Opt::GentleRead)->setChecked(false);

        sourceColumn = column();
        sourceColumn->add(sourceTitle = heading(Txt::Source));
        for (const PanelOption& o : SOURCE) sourceColumn->add(make(o));
        targetColumn = column();
        targetColumn->add(targetTitle = heading(Txt::Target));
        for (const PanelOption& o : TARGET) targetColumn->add(make(o));

        columnRow->add(generalColumn);
        // The drive switches tune our own drivers: a hosted program has none.
        if (!windows) {
            columnRow->add(sourceColumn);
            columnRow->add(targetColumn);
        }
        main->add(hold(Filler::create(1, Dim(1, 1))));
        return main;
    }
    Ref<TextCheckButton> make(const PanelOption& o) {
        Ref<TextCheckButton> b = TextCheckButton::create(uiText(o.text), o.flag, TEXT_COLOUR, GREY_COLOUR);
        if (uiResources().normalFont) b->setFont(uiResources().normalFont);
        // The entry keeps the button alive even where no column takes it.
        buttons[o.option] = b;
        return b;
    }
    Ref<TextCheckButton> button(u32 option) {
        auto it = buttons.find(option);
        return it == buttons.end() ? nullptr : it->second;
    }

    Ref<Dialog> dialog;
    // Has an entry for each row of the three tables from construction on; nothing is removed
    // later.
    std::map<u32, Ref<TextCheckButton>> buttons;
    Ref<Comp> mainComp, columnRow, targetColumn, sourceColumn;
    Ref<Label> sourceTitle, targetTitle;
    Ref<Comp> generalColumn;
    HeldWidgets hold;
};
}  // namespace

Ref<OptionCheckPanel> OptionCheckPanel::create() { return Ref<OptionCheckPanel>(new OptionCheckPanelImpl()); }
