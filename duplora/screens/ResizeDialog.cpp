/*
 * Asks how the partitions of a source are to be sized on one or more targets, and writes the
 * result into the areas. build turns each partition area into a column of the layout bar, in whole
 * MiB, laid out for the smallest target; the keep and spread choices reset or scale the columns.
 * On OK scaleDstSizes turns them back into blocks, one size per target in each area's targetSizes,
 * and the listener is told. Sizes in areas and dstSizes are blocks and those in the bar MiB, with
 * sectorsPerMiB between them.
 */
#include "ResizeDialog.h"
#include "widgets/Filler.h"
#include "widgets/Spacer.h"
#include "widgets/RadioButton.h"
#include "widgets/RadioGroup.h"
#include <algorithm>
#include "InfoTableBox.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/dialogs/HeldWidgets.h"
#include "widgets/compound/StdDialog.h"
#include "widgets/compound/TextRadioButton.h"
#include "windowsys/layouts/BoxLayout.h"
#include "platform/textio/StdIO.h"
#include "platform/textio/StrConv.h"
#include "widgets/Container.h"
#include "widgets/Label.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u64 MIB = 0x100000;
// Counted in blocks: once for the target and once more for each partition.
constexpr u64 TABLE_OVERHEAD = 63;
constexpr u32 NONE = ALL_ONES32;
constexpr u32 BAR_WIDTH = 440, BAR_HEIGHT = 56;

enum : u32 {
    T_TITLE = 539,
    T_LEGEND = 540,
    T_USED = 541,
    T_UNUSED = 542,
    T_FIXED = 543,
    T_FREE = 544,
    T_CAPTIONS = 545,  // to 548
    T_KEEP = 549,
    T_SPREAD = 550,
    T_MANUAL = 551,
    T_OK = 552,
    T_NO_RESIZE = 553,
    T_INTRO_ROOM = 554,
    T_KIND_PARTITION = 555,
    T_KIND_FREE = 556,
    T_TITLE_FREE = 557,
    T_TITLE_PARTITION = 558,
    T_INTRO = 559,
    T_INTRO2 = 560,
    T_INTRO3 = 561,
    T_CANCEL = 564,
    T_MANUAL_HINT = 565,
    T_LEGEND_OTHER = 640,
};

Ref<String> str(const std::string& s) { return String::create(s); }
// The sizes are unsigned, so a plain 5 - 8 would wrap to a huge number; this gives 0.
u64 minus(u64 a, u64 b) { return a > b ? a - b : 0; }

// The selected column's figures in the info table.
class ResizeInfoUpdater : public LayoutBarListener {
public:
    ResizeInfoUpdater(const Ref<DiskLayoutBar>& b, const Ref<InfoTableBox>& t) : barRef(b), box(t) {}
    void layoutChanged() override {
        Ref<DiskLayoutBar> bar = barRef.get();
        if (!bar) return;
        s32 sel = bar->selected();
        Ref<TList<Ref<LayoutBarEntry>>> list = bar->entries();
        // An overfull bar, or no valid selection, leaves the table showing what it did before.
        if (bar->isOverfull() || sel < 0 || !list || u32(sel) >= list->size()) return;
        Ref<LayoutBarEntry> e = list->get(u32(sel));
        bool free = e->kind == LayoutBarEntry::FREE_SPACE;
        box->setTitle(
            free ? uiText(T_TITLE_FREE)
                 : str(uiText(T_TITLE_PARTITION)->str() + " " + DiskLayoutBar::partitionLabel(u32(sel))->str()));
        box->setValue(0, uiText(free ? T_KIND_FREE : T_KIND_PARTITION));
        // A column below one MiB has size 0 after rounding down and is shown as 1 MB.
        box->setValue(1, str(StrConv::dec(std::max<u64>(e->size, 1))->str() + " MB"));
        box->setValue(2, e->fsName ? e->fsName : str(""));
        box->setValue(3, e->name ? e->name : str(""));
    }

private:
    // The bar holds its listener: the way back is weak.
    WeakRef<DiskLayoutBar> barRef;
    Ref<InfoTableBox> box;
};

Ref<Container> swatch(u32 colour, u32 second, bool striped, HeldWidgets& held) {
    Ref<Container> c = striped ? Container::create(7, colour, 0x000000) : Container::create(1, colour, 0x000000);
    if (striped) c->setStripeColour(second);
    c->comp()->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
    c->comp()->setLayout(HLayout::create());
    c->comp()->add(held(Spacer::create(Dim(8, 8))));
    return held(c);
}

// The colours of the layout bar and what they mean.
Ref<Container> legend(HeldWidgets& held) {
    Ref<Container> box = held(Container::create(1, 0xffffff));
    Ref<Comp> c = box->comp();
    c->setLayout(VLayout::create());
    c->setInsets(5, 5, 5, 5);
    c->setGaps(0, 3);
    Ref<Label> heading = held(Label::create(uiText(T_LEGEND)));
    if (Ref<WinFont> f = uiResources().boldFont) heading->setFont(f);
    heading->setColor(0x000000);
    c->add(heading);
    struct Row {
        u32 text, colour, second;
        bool striped;
    } rows[] = {{T_LEGEND_OTHER, 0x008000, 0, false},
                {T_USED, 0x00ff00, 0, false},
                {T_UNUSED, 0xffffff, 0x00ff00, true},
                {T_FIXED, 0x000000, 0, false},
                {T_FREE, 0xffffff, 0, false}};
    for (const Row& r : rows) {
        Ref<Comp> line = Comp::create();
        line->setLayout(HLayout::create());
        line->add(swatch(r.colour, r.second, r.striped, held));
        line->add(held(Spacer::create(Dim(10, 8))));
        Ref<Label> l = held(Label::create(uiText(r.text)));
        if (Ref<WinFont> f = uiResources().normalFont) l->setFont(f);
        line->add(l);
        c->add(line);
    }
    return box;
}

// Allocated and not deleted, so that no static destructor takes a dialog down at process end.
Ref<ResizeDialog>& slot = *new Ref<ResizeDialog>();

class ResizeDialogImpl : public ResizeDialog, public EventHdlr {
public:
    // The count is cut to the sizes really given, so each t below targetCount has an entry in
    // dstSizes. The sizes are copied because build reduces them.
    ResizeDialogImpl(const Ref<Frame>& parent, const Ref<TList<AreaInfo>>& a, const std::vector<u64>& targets,
                     u32 count, const Ref<ResizeChoiceListener>& l)
        : areas(a), targetCount(std::min<u32>(count, u32(targets.size()))), dstSizes(targets), listener(l) {
        lockRef();
        build(parent);
        unlockRef();
    }
    Ref<DiskLayoutBar> layoutBar() override { return bar; }
    void hide() override { dialog->hide(); }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<RadioButtonEv> r = RadioButtonEv::cast(ev)) {
            if (r->id() != 0) return;
            Ref<RadioButtonInt> b = r->button();
            bar->setDragLocked(true);
            if (b == Ref<RadioButtonInt>(keepButton)) {
                bar->resetSizes();
                hint->setText(str(""));
            } else if (b == Ref<RadioButtonInt>(spreadButton)) {
                bar->scaleSizes();
                hint->setText(str(""));
            } else if (b == Ref<RadioButtonInt>(manualButton)) {
                hint->setText(uiText(T_MANUAL_HINT));
            }
            return;
        }
        Ref<DialogEv> d = DialogEv::cast(ev);
        if (!d || answered) return;
        Ref<ResizeChoiceListener> l = listener;
        // The listener may open the next dialog, which replaces the Ref in slot; self keeps this
        // object until event returns.
        Ref<ResizeDialog> self(this);
        switch (d->id()) {
        case 1:
            answered = true;
            dialog->hide();
            // The areas must be filled in before the listener gets them. With keep chosen the
            // bar's sizes are taken as they are for all targets.
            scaleDstSizes(!keepButton->isSelected());
            if (l) l->applyResizeChoice(true, areas, false);
            break;
        case 2:
            answered = true;
            dialog->hide();
            if (l) l->applyResizeChoice(false, nullptr, false);
            break;
        case 0:
        case 3:
            answered = true;
            dialog->hide();
            if (l) l->applyResizeChoice(false, nullptr, true);
            break;
        default: break;
        }
    }

    void scaleDstSizes(bool scale) override {
        StdIO::out()->str("scale = ").num(u64(scale)).str(" dstSizesMin = ").num(dstSizesMin).endl();
        Ref<TList<Ref<LayoutBarEntry>>> entries = bar->entries();
        u32 n = entries ? entries->size() : 0;
        // growable sums free space and the partitions below their maximum; fixed sums the
        // partitions already at it, whose size is taken off a target before the rest is shared
        // out.
        u64 growable = 0, fixed = 0;
        for (u32 i = 0; i < n; ++i) {
            Ref<LayoutBarEntry> e = entries->get(i);
            if (e->kind == LayoutBarEntry::FREE_SPACE || (e->index != NONE && e->size < e->maxSize))
                growable += e->size;
            else if (e->index != NONE) fixed += e->size;
        }
        // Without a growable column the share above would be a division by zero when sized is
        // called.
        if (n == 0 || growable == 0) scale = false;
        // The new size of a column on target t, in blocks.
        auto sized = [&](const Ref<LayoutBarEntry>& e, u32 t, bool scaleThis) -> u64 {
            if (!scaleThis || e->size >= e->maxSize) return e->size * sectorsPerMiB;
            // Shares are in thousandths. With growable 1000, fixed 200 and a column of 250 the
            // share is 250; a target of 2200 MiB leaves 2000, so the column gets 500 MiB, or
            // 1024000 blocks of 512 bytes.
            u64 share = e->size * 1000 / growable;
            u64 available = minus(dstSizes[t] / sectorsPerMiB, fixed);
            return available * share / 1000 * sectorsPerMiB;
        };
        std::vector<u64> assigned(targetCount, 0);
        // The sizes are appended below, so what an earlier call left must go first. Areas without
        // a column, such as boot areas, stay with an empty list.
        for (u32 i = 0; i < areas->size(); ++i) {
            AreaInfo a = areas->get(i);
            a.targetSizes.clear();
            areas->set(i, a);
        }
        for (u32 i = 0; i < n; ++i) {
            Ref<LayoutBarEntry> e = entries->get(i);
            if (e->index != NONE && e->index < areas->size()) {
                AreaInfo a = areas->get(e->index);
                for (u32 t = 0; t < targetCount; ++t) {
                    // The bar was laid out for the smallest target, so targets of that size take
                    // its columns directly and only larger ones are scaled.
                    bool scaleThis = scale && dstSizes[t] != dstSizesMin;
                    // A column still at the area's own size keeps its exact block count.
                    bool unchanged = e->size == a.currentSize / sectorsPerMiB;
                    // With 2048 blocks to the MiB an area of 204801 blocks is a column of 100;
                    // converted back it would be 204800 and the partition would lose its last
                    // block.
                    u64 size = !scaleThis && unchanged ? a.currentSize : sized(e, t, scaleThis);
                    a.targetSizes.push_back(size);
                    assigned[t] += size;
                }
                areas->set(e->index, a);
            } else if (e->kind == LayoutBarEntry::FREE_SPACE) {
                for (u32 t = 0; t < targetCount; ++t) assigned[t] += sized(e, t, scale && dstSizes[t] != dstSizesMin);
            }
        }
        for (u32 t = 0; t < targetCount; ++t) {
            // At most one of the two acts on a target: a rest to give means that assigned is below
            // dstSizes, so the excess test fails.
            if (scale && dstSizes[t] != dstSizesMin) giveRest(t, minus(dstSizes[t], assigned[t]));
            if (assigned[t] > dstSizes[t]) takeExcess(t, assigned[t] - dstSizes[t]);
        }
    }

private:
    // The blocks lost to the truncating divisions go to the first data
    // partitions that may still grow.
    void giveRest(u32 t, u64 rest) {
        for (u32 i = 0; i < areas->size() && rest; ++i) {
            AreaInfo a = areas->get(i);
            if (a.areaType != AreaInfo::TYPE_PARTITION || t >= a.targetSizes.size()) continue;
            if (a.targetSizes[t] >= a.maximumSize) continue;
            // With a rest of 3000 and headroom of 1000 in the first partition, it takes 1000 and
            // the next one is offered 2000. What no partition can take stays unassigned.
            u64 add = std::min(a.maximumSize - a.targetSizes[t], rest);
            a.targetSizes[t] += add;
            rest -= add;
            areas->set(i, a);
        }
    }
    // More than the target holds (unchanged columns keep their exact block
    // sizes, the bar counts whole MiB): the last partitions give back, down
    // to their minimum.
    void takeExcess(u32 t, u64 excess) {
        for (u32 i = areas->size(); i-- > 0 && excess;) {
            AreaInfo a = areas->get(i);
            if (a.areaType != AreaInfo::TYPE_PARTITION || t >= a.targetSizes.size()) continue;
            // A partition already at or below its minimum gives nothing, as minus stops at 0.
            u64 take = std::min(minus(a.targetSizes[t], a.minimumSize), excess);
            a.targetSizes[t] -= take;
            excess -= take;
            areas->set(i, a);
        }
        if (excess) StdIO::out()->str("resize: target ").num(t).str(" short by ").num(excess).endl();
    }

    Ref<TextRadioButton> radio(u32 text, u32 value) {
        Ref<TextRadioButton> b = TextRadioButton::create(uiText(text), value);
        if (Ref<WinFont> f = uiResources().normalFont) b->setFont(f);
        b->eventNode()->add(Ref<EventHdlr>(this));
        group.ins(b);
        return b;
    }

    void build(const Ref<Frame>& parent) {
        u32 blockSize = areas->size() ? areas->get(0).blockSize : 512;
        // A block size the copy cannot have would divide by zero below.
        if (blockSize == 0 || blockSize > MIB) blockSize = 512;
        // 2048 for blocks of 512 bytes, 256 for 4096.
        sectorsPerMiB = MIB / blockSize;
        dialog = StdDialog::create(parent, uiText(T_TITLE), StdDialog::MODAL | StdDialog::CLOSE_BOX);
        bar = DiskLayoutBar::create(BAR_WIDTH, BAR_HEIGHT);

        Ref<TList<Ref<LayoutBarEntry>>> entries = TList<Ref<LayoutBarEntry>>::create();
        // overhead is the room on a target that is kept from the partitions: 63 blocks, the boot
        // areas, and 63 per partition. Two partitions without a boot area make 189.
        u64 total = 0, overhead = TABLE_OVERHEAD;
        for (u32 i = 0; i < areas->size(); ++i) {
            const AreaInfo& a = areas->get(i);
            if (a.areaType == AreaInfo::TYPE_BOOT) overhead += a.currentSize;
            if (a.areaType != AreaInfo::TYPE_PARTITION) continue;
            Ref<LayoutBarEntry> e = LayoutBarEntry::create();
            e->minSize = a.minimumSize / sectorsPerMiB;
            e->maxSize = a.maximumSize / sectorsPerMiB;
            e->size = e->initialSize = a.currentSize / sectorsPerMiB;
            e->kind = LayoutBarEntry::PARTITION;
            e->fsName = a.fileSystem && a.fileSystem->length() ? a.fileSystem : str("RAW");
            e->name = a.label ? a.label : str("");
            // The area's place, not the column's: areas that are not partitions get no column, so
            // the two can differ.
            e->index = i;
            entries->add(e);
            total += a.currentSize;
            overhead += TABLE_OVERHEAD;
        }
        // Starts at the largest value so that the first target replaces it; without targets it is
        // set to 0 below.
        dstSizesMin = ALL_ONES64;
        for (u32 t = 0; t < targetCount; ++t) {
            // From here on dstSizes holds what is left for partitions. A target smaller than the
            // overhead counts as 0.
            dstSizes[t] = minus(dstSizes[t], overhead);
            dstSizesMin = std::min(dstSizesMin, dstSizes[t]);
        }
        if (!targetCount) dstSizesMin = 0;
        StdIO::out()
            ->str("dstSizes[0] = ")
            .num(targetCount ? dstSizes[0] : 0)
            .str(" dstSizesMin = ")
            .num(dstSizesMin)
            .endl();
        Ref<LayoutBarEntry> free = LayoutBarEntry::create();
        free->kind = LayoutBarEntry::FREE_SPACE;
        free->fsName = str("RAW");
        free->name = str("");
        bool room = dstSizesMin > total;
        if (room) {
            // The column of free space is the difference: 409600 blocks left on the smallest
            // target and partitions of 204800 give 100 MiB at 2048 blocks each. Its maximum is its
            // start size.
            free->maxSize = free->size = free->initialSize = (dstSizesMin - total) / sectorsPerMiB;
        } else {
            // An exact fit needs no shrinking. The free column is added only afterwards, so
            // fitToTarget sees partitions alone.
            if (total > dstSizesMin) fitToTarget(entries, dstSizesMin / sectorsPerMiB);
            free->maxSize = ALL_ONES64 / sectorsPerMiB;
        }
        entries->add(free);
        bar->setEntries(entries);

        hint = Label::create(str(""));
        hint->setColor(0x000000);
        if (Ref<WinFont> f = uiResources().normalFont) hint->setFont(f);
        info = InfoTableBox::create(str(""), 4, 128, 0, 0xffffff, 0, 0, 5, 5);
        for (u32 r = 0; r < 4; ++r) info->setCaption(r, str(uiText(T_CAPTIONS + r)->str() + ":"));
        updater = Ref<ResizeInfoUpdater>(new ResizeInfoUpdater(bar, info));
        bar->setListener(updater);

        // Targets larger than the partitions have room to spare; others do not hold them as they are.
        dialog->addText(uiText(room ? T_INTRO_ROOM : T_INTRO), uiResources().boldFont);
        dialog->addText(uiText(T_INTRO2));
        dialog->addText(uiText(T_INTRO3));
        dialog->addText(str(""));
        keepButton = radio(T_KEEP, 0);
        spreadButton = radio(T_SPREAD, 1);
        manualButton = radio(T_MANUAL, 0);
        // Hand sizing needs room to move the columns in.
        if (bar->isOverfull()) manualButton->comp()->setEnabled(false);
        Ref<Container> choices = held(Container::create());
        choices->comp()->setLayout(HLayout::create());
        choices->comp()->setGaps(10, 5);
        for (const Ref<TextRadioButton>& b : {keepButton, spreadButton, manualButton}) choices->comp()->add(b);
        dialog->add(choices);
        dialog->addText(str(""));
        dialog->add(hint);
        dialog->add(bar);
        dialog->addText(str(""));
        Ref<Container> bottom = held(Container::create());
        bottom->comp()->setLayout(HLayout::create());
        bottom->comp()->setGaps(7, 4);
        bottom->comp()->add(info);
        bottom->comp()->add(held(Filler::create(0)));
        legendBox = legend(held);
        bottom->comp()->add(legendBox);
        dialog->add(bottom);
        dialog->addButton(uiText(T_OK));
        dialog->addButton(uiText(T_NO_RESIZE));
        dialog->addButton(uiText(T_CANCEL));
        dialog->show();
        dialog->eventNode()->add(Ref<EventHdlr>(this));
        // Brings the bar in line with the spread choice that is selected when the dialog opens.
        bar->scaleSizes();
        group.selectedAt(1);
        // The spread choice is the one shown at first, whatever the group did.
        spreadButton->setSelected(true);
    }

    Ref<StdDialog> dialog;
    Ref<DiskLayoutBar> bar;
    Ref<ResizeInfoUpdater> updater;
    Ref<InfoTableBox> info;
    Ref<Container> legendBox;
    // The caller's list if one was given, not a copy: the target sizes written here are seen by
    // the caller.
    Ref<TList<AreaInfo>> areas;
    Ref<TextRadioButton> keepButton, spreadButton, manualButton;
    RadioGroup group;
    Ref<Label> hint;
    u32 targetCount;
    std::vector<u64> dstSizes;
    u64 dstSizesMin = 0;
    u64 sectorsPerMiB = 2048;
    Ref<ResizeChoiceListener> listener;
    bool answered = false;
    HeldWidgets held;
};
}  // namespace

// Sizes the columns for a target, in MiB, in three cases. Minimums that fill the target give each
// partition its minimum, even if the sum is still too large; a target below the initial sum
// shrinks each in proportion to its room above the minimum; otherwise the initial sizes stand.
// Other columns get 0.
void fitToTarget(const Ref<TList<Ref<LayoutBarEntry>>>& entries, u64 target) {
    u64 sumInitial = 0, sumMin = 0;
    for (u32 i = 0; i < entries->size(); ++i) {
        Ref<LayoutBarEntry> e = entries->get(i);
        if (e->kind != LayoutBarEntry::PARTITION) {
            e->size = 0;
            continue;
        }
        sumInitial += e->initialSize;
        sumMin += e->minSize;
    }
    for (u32 i = 0; i < entries->size(); ++i) {
        Ref<LayoutBarEntry> e = entries->get(i);
        if (e->kind != LayoutBarEntry::PARTITION) continue;
        if (sumMin >= target) {
            e->size = e->minSize;
        } else if (target < sumInitial) {
            u64 room = minus(e->initialSize, e->minSize), spread = minus(sumInitial, sumMin);
            // Partitions of 600 (minimum 200) and 400 (minimum 300) for a target of 800: room is
            // 400 of 500 and 100 of 500, or 800 and 200 thousandths of the 200 to save. They give
            // up 160 and 40 and become 440 and 360.
            u64 reduce = room && spread ? room * 1000 / spread * (sumInitial - target) / 1000 : 0;
            // The cap keeps a partition from being cut below its minimum. The divisions round
            // down, so the sum can stay slightly above the target.
            e->size = e->initialSize - std::min(reduce, room);
        } else {
            e->size = e->initialSize;
        }
    }
}

Ref<ResizeDialog> ResizeDialog::open(const Ref<Frame>& parent, const Ref<TList<AreaInfo>>& areas,
                                     const std::vector<u64>& targetSizes, u32 targetCount,
                                     const Ref<ResizeChoiceListener>& listener) {
    // The old dialog is hidden explicitly, since somebody else may still hold a Ref to it and keep
    // it alive.
    if (slot) slot->hide();
    // A null list becomes an empty one, as the class reads areas->size() without a test.
    Ref<TList<AreaInfo>> list = areas ? areas : TList<AreaInfo>::create();
    slot = Ref<ResizeDialog>(new ResizeDialogImpl(parent, list, targetSizes, targetCount, listener));
    return slot;
}

Ref<ResizeDialog> ResizeDialog::current() { return slot; }
