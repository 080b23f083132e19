/*
 * Asks the user to pick one partition from a list of areas and reports the answer to a listener.
 * The constructor builds the widgets, fills one row per partition area and shows the dialog; the
 * buttons and the close box then lead to answer, which finds the chosen area, hides the dialog and
 * calls the listener. Rows are numbered by partition, not by place in the area list, so answer
 * counts the partitions again. open keeps the newest dialog in slot().
 */
#include "duplora/i18n/TextIds.h"
#include "PartitionChoiceDialog.h"
#include "widgets/View.h"
#include <vector>
#include "duplora/core/Formatters.h"
#include "duplora/core/TextTable.h"
#include "duplora/core/UiResources.h"
#include "widgets/compound/StdDialog.h"
#include "widgets/compound/TextList.h"
#include "windowsys/layouts/BoxLayout.h"
#include "widgets/Container.h"
#include "widgets/Dialog.h"
#include "widgets/Label.h"
#include "widgets/ScrollView.h"
#include "widgets/WidgetEvents.h"

namespace {
Ref<String> text(u32 id) { return TextTable::program()->get(id); }

// Falls back to a font loaded by name when the resources hold none.
Ref<WinFont> fontOr(const Ref<WinFont>& f, const char* name) { return f ? f : WinFont::create(name); }

class PartitionChoiceDialogImpl : public PartitionChoiceDialog, public EventHdlr, public CloseHdlr {
public:
    PartitionChoiceDialogImpl(const Ref<Frame>& parent, const Ref<TList<AreaInfo>>& a,
                              const Ref<PartitionChoiceListener>& l)
        : areas(a), listener(l) {
        // The widgets are given Refs to this object while no outside Ref exists yet; the lock
        // keeps those from ending it during construction.
        lockRef();
        dialog = Dialog::create(parent, text(Txt::ChoosePartitionTitle),
                                Dialog::MODAL | Dialog::CENTRED | Dialog::CLOSE_BOX);
        win = dialog->frame();
        win->setCloseHdlr(Ref<CloseHdlr>(this));
        dialog->content()->comp()->setLayout(VLayout::create());
        dialog->content()->comp()->add(content());
        fillRows();
        dialog->show();
        dialog->eventNode()->add(Ref<EventHdlr>(this));
        win->setPosition(150, 50);
        win->setSize(320, 240);
        unlockRef();
    }
    // A dialog still on screen when its last Ref goes, as on replacement in open, is taken down
    // here.
    ~PartitionChoiceDialogImpl() override { dialog->hide(); }

    u32 rowCount() override { return list->rowCount(); }
    Ref<String> rowText(u32 row) override { return list->rowText(row); }
    Ref<Frame> frame() override { return win; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<ButtonEv> b = ButtonEv::cast(ev);
        if (!b || b->id() != 2) return;
        Ref<ButtonInt> from = b->button();
        if (from == Ref<ButtonInt>(chooseButton)) {
            u32 row = list->selectedRow();
            // Nothing chosen (the user cleared the selection): the question stays open.
            if (row == TextList::NONE || row >= rowAreas.size()) return;
            answer(rowAreas[row]);
        } else if (from == Ref<ButtonInt>(cancelButton)) {
            answer(-1);
        }
    }
    // Closing the window counts as Cancel.
    void closeRequested(const Ref<Frame>&) override { answer(-1); }

private:
    Ref<Comp> content() {
        Ref<Container> box = Container::create(1, 0xFFFFE1);
        Ref<Comp> c = box->comp();
        c->setLayout(VLayout::create());
        c->setGaps(10, 10);
        c->setFill(true, true);
        c->setInsets(10, 10, 10, 10);

        Ref<Comp> lines = Comp::create();
        lines->setLayout(VLayout::create());
        for (u32 id : {Txt::SeveralPartitions, Txt::WhichPartition}) {
            Ref<Label> label = Label::create(text(id));
            label->setColor(0);
            label->setFont(fontOr(uiResources().normalFont, "dpl_n7.fnt"));
            lines->add(label);
            held.push_back(label);
        }
        c->add(lines);

        list = TextList::create();
        list->setFont(fontOr(uiResources().boldFont, "dpl_b7.fnt"));
        list->eventNode()->add(Ref<EventHdlr>(this));
        list->comp()->eventNode()->add(Ref<EventHdlr>(this));
        scroll = ScrollView::create(View::create(list, 0), true, false);
        scroll->setBackground(list->style()->entry(0).background);
        Ref<Container> listFrame = Container::create(2, 0, 0);
        listFrame->comp()->setLayout(VLayout::create());
        listFrame->comp()->setFill(true, true);
        listFrame->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        listFrame->comp()->add(scroll);
        c->add(listFrame);
        held.push_back(listFrame);

        Ref<Container> row = Container::create(0);
        row->comp()->setLayout(HLayout::create());
        row->comp()->setGaps(8, 0);
        row->comp()->setAlignment(Comp::ALIGN_HCENTRE, Comp::ALIGN_TOP);
        chooseButton = StdDialog::create(String::create(""));
        chooseButton->setText(text(Txt::ChooseButton));
        cancelButton = StdDialog::create(String::create(""));
        cancelButton->setText(text(Txt::CancelButton));
        for (const Ref<TextButton>& b : {chooseButton, cancelButton}) {
            b->clickNode()->add(Ref<EventHdlr>(this));
            row->comp()->add(b);
        }
        c->add(row);
        held.push_back(row);
        // Only the component c is returned; without held the container behind it would end with
        // this function.
        held.push_back(box);
        return c;
    }

    void fillRows() {
        s32 n = 0;
        // A null area list gives an empty dialog instead of a failed access.
        for (u32 i = 0; areas && i < areas->size(); i++) {
            const AreaInfo& a = areas->get(i);
            if (a.areaType != AreaInfo::TYPE_PARTITION) continue;
            // The row shows the number from 1, while rowAreas stores it from 0.
            std::string row = "#" + std::to_string(n + 1) + " " + text(Txt::Partition)->str() + " ";
            // a FAT label is stored padded with blanks: the row shows the name alone
            std::string name = a.label ? a.label->str() : std::string();
            // For a name of blanks only, find_last_not_of gives npos, and npos + 1 is 0, so the
            // whole name is erased and no brackets appear. "DATA   " ends at index 3 and is cut
            // from index 4.
            name.erase(name.find_last_not_of(' ') + 1);
            if (!name.empty()) row += "(" + name + ")";
            row += " " + formatSizeMB(a.currentSize, a.blockSize)->str();
            list->addRow(String::create(row));
            rowAreas.push_back(n++);
        }
        // The first row is chosen from the start, so Choose has an answer without a click in the
        // list.
        if (list->rowCount() > 0) list->selectRow(0);
    }

    // Hides the dialog, then tells the listener; -1 for no choice.
    void answer(s32 k) {
        s32 index = -1;
        AreaInfo area;
        s32 seen = 0;
        // k counts partition areas only. With the areas boot, partition, partition and k = 1, the
        // first partition is seen as 0 and passed over, the second as 1 and copied. For k = -1 the
        // loop does not run and the listener gets the empty area.
        for (u32 i = 0; k >= 0 && areas && i < areas->size(); i++) {
            if (areas->get(i).areaType != AreaInfo::TYPE_PARTITION) continue;
            if (seen++ != k) continue;
            index = k;
            area = areas->get(i);
            break;
        }
        dialog->hide();
        // The listener may open the next dialog, which replaces this one.
        Ref<PartitionChoiceDialog> keep(this);
        if (listener) listener->partitionChosen(index, area);
    }

    Ref<Frame> win;
    Ref<ScrollView> scroll;
    Ref<TextList> list;
    Ref<TList<AreaInfo>> areas;
    Ref<TextButton> chooseButton;
    Ref<TextButton> cancelButton;
    // For each list row, the partition's number that answer expects.
    std::vector<s32> rowAreas;
    Ref<Dialog> dialog;
    // A strong Ref: the listener lives on with this dialog, which slot() may keep long after the
    // answer.
    Ref<PartitionChoiceListener> listener;
    // The widgets' components keep their handlers only weakly.
    std::vector<Ref<ContainerInt>> held;
};

Ref<PartitionChoiceDialog>& slot() {
    static Ref<PartitionChoiceDialog> dialog;
    return dialog;
}
}  // namespace

Ref<PartitionChoiceDialog> PartitionChoiceDialog::open(const Ref<Frame>& parent, const Ref<TList<AreaInfo>>& areas,
                                                       const Ref<PartitionChoiceListener>& listener) {
    // The new dialog is built and shown before the assignment lets go of the old one.
    slot() = Ref<PartitionChoiceDialog>(new PartitionChoiceDialogImpl(parent, areas, listener));
    return slot();
}

Ref<PartitionChoiceDialog> PartitionChoiceDialog::current() { return slot(); }
