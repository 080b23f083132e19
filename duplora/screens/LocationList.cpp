/*
 * Offers drives or partitions as a column of buttons, of which at most one is chosen. The rows are
 * read from DplHW once, in the constructor, so a changed drive list needs a new LocationList.
 * Clicks, clearSelection and the exclusion of the chosen row all end in choose, which updates the
 * highlight and tells the listener.
 */
#include "LocationList.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/TextLine.h"
#include "duplora/core/UiResources.h"
#include "partition/Partition.h"
#include "platform/layouts/BoxLayout.h"
#include "widgets/Button.h"
#include "widgets/WidgetEvents.h"

namespace {
class LocationListImpl : public LocationList, public EventHdlr {
public:
    LocationListImpl(const Ref<SelectionListener>& l, bool parts) : listener(l) {
        lockRef();
        box = Comp::create();
        box->setLayout(VLayout::create());
        box->setGaps(0, 4);
        box->setMargins(10, 10, 10, 0);
        const UiResources& r = uiResources();
        for (u32 d = 0; d < DplHW::driveCount(); ++d) {
            Ref<Disk> disk = DplHW::driveAt(d);
            // A missing drive gets no row but keeps its number. With drives 0 and 2 present and 1
            // missing, row 1 stands for drive 2, so a row index must not be used as a drive
            // number.
            if (!disk) continue;
            if (!parts) {
                addRow(s32(d), -1, describeDriveCaption(disk, d), r.harddisk16);
                continue;
            }
            // The row stores the partition's own number, not the index i used to fetch it.
            for (u32 i = 0; i < disk->partitionCount(); ++i)
                if (Ref<Partition> p = disk->getPartition(i))
                    addRow(s32(d), s32(p->number()),
                           describeDriveShort(disk, d)->concat(" ")->concat(describePartitionCaption(p, p->number())),
                           r.partition16);
        }
        unlockRef();
    }
    Ref<Comp> comp() override { return box; }
    s32 selectedDrive() override { return chosen >= 0 ? rows[chosen].drive : -1; }
    s32 selectedPartition() override { return chosen >= 0 ? rows[chosen].partition : -1; }
    bool hasSelection() override { return chosen >= 0; }
    void clearSelection() override { choose(-1); }
    // Each call replaces the previous exclusion, because rows that do not match become visible
    // again. A pair that matches no row, such as -1 and -1, therefore shows them all. Hiding the
    // chosen row also clears the selection and notifies the listener.
    void setExcluded(s32 drive, s32 partition) override {
        for (s32 i = 0; i < s32(rows.size()); ++i) {
            // a drive excludes its own row only: its partitions stay on offer
            bool out = rows[i].drive == drive && rows[i].partition == partition;
            rows[i].button->comp()->setVisible(!out);
            if (out && i == chosen) choose(-1);
        }
    }
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<ButtonEv> b = ButtonEv::cast(ev);
        if (!b || b->id() != 2) return;
        for (s32 i = 0; i < s32(rows.size()); ++i)
            if (Ref<ButtonInt>(rows[i].button) == b->button()) return choose(i);
    }

private:
    struct Row {
        s32 drive, partition;
        Ref<Button> button;
    };
    void addRow(s32 drive, s32 partition, const Ref<String>& text, const Ref<Image>& picture) {
        Ref<Button> b = Button::create();
        Ref<TextLine> caption = TextLine::create(text, uiResources().normalFont, 0x000000);
        caption->setPicture(picture);
        b->comp()->add(caption);
        captions.push_back(caption);
        b->comp()->setFocusable(true);
        b->clickNode()->add(Ref<EventHdlr>(this));
        box->add(b);
        rows.push_back({drive, partition, b});
    }
    // index is a position in rows, or -1 for none, which removes the highlight from every row.
    void choose(s32 index) {
        if (index == chosen) return;
        // Stored before the listener is called, so selectedDrive and selectedPartition already
        // answer for the new row.
        chosen = index;
        for (s32 i = 0; i < s32(rows.size()); ++i) rows[i].button->comp()->setSelected(i == chosen);
        if (Ref<SelectionListener> l = listener.get()) l->selectionChanged();
    }
    Ref<Comp> box;
    // Held weakly, so the list does not keep its listener alive; once that is gone, choices still
    // work but nobody is told.
    WeakRef<SelectionListener> listener;
    std::vector<Row> rows;
    std::vector<Ref<TextLine>> captions;
    s32 chosen = -1;
};
}

Ref<LocationList> LocationList::create(const Ref<SelectionListener>& listener, bool partitions) {
    return Ref<LocationList>(new LocationListImpl(listener, partitions));
}
