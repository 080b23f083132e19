#pragma once
#include <initializer_list>
#include <vector>
#include "InfoTableBox.h"
#include "partition/Disk.h"
#include "partition/Partition.h"
#include "widgets/compound/TextCheckButton.h"
#include "widgets/compound/TextList.h"
#include "widgets/Container.h"
#include "widgets/ImageButton.h"
#include "widgets/ScrollView.h"

// What the drive and partition pages share: the framed row list, the drive
// details box, the speed-test row and the texts they show. Components keep
// their handlers only weakly, so every widget made is also put into held.
struct DrivePageParts {
    Ref<TextList> list;
    Ref<ScrollView> scroll;
    Ref<InfoTableBox> infoBox;
    Ref<ImageButton> speedTestButton;
    Ref<TextCheckButton> fanCopyButton;
    std::vector<Ref<ContainerInt>> held;

    // The framed list; handler gets the list's and the frame's events.
    Ref<Container> makeListFrame(const Ref<EventHdlr>& handler);
    // The info box, then FanCopy (target role) and the speed-test row, in a column.
    Ref<Comp> makeRightColumn(const Ref<EventHdlr>& handler, bool target);
    // The details of a drive; all empty for null.
    void showDriveInfo(const Ref<Disk>& disk);
    // What both pages do alike with an event before the selection is read:
    // true when nothing more is to be done (a button or a focus change).
    // The speed-test button measures the chosen drives together when FanCopy
    // is checked, else the current one (nothing when none is chosen or one
    // is gone). A click gives the list the focus; FanCopy turned on allows
    // several rows, turned off one and clears the choice.
    bool handled(const Ref<Event>& ev, s32 current, const std::vector<u32>& chosen);
    // Whether ev is a key, which the page then leaves alone (passKey).
    bool isKey(const Ref<EventNode>& node, const Ref<Event>& ev) const;

private:
    bool speedTestClicked(const Ref<Event>& ev) const;
};

// Opens the speed test on the parent: of the chosen drives together when
// together is set, else of the current one; nothing when none is chosen or
// one is gone.
void openSpeedTestOfDrives(const Ref<Frame>& parent, bool together, s32 current, const std::vector<u32>& chosen);

// The pages use no key themselves: a key that reaches a page's handler goes
// on towards the wizard (help, quit, about), except on a list's own
// component, where the list's handler has run first and said whether it
// took the key (a row change). True when ev is a key.
bool passKey(const Ref<EventNode>& node, const Ref<Event>& ev, std::initializer_list<Ref<TextList>> lists);

Ref<String> pageText(u32 id);
Ref<WinFont> pageNormalFont();
Ref<WinFont> pageBoldFont();
void pageDebugLine(const std::string& line);
// " - DYN" for a hosted volume over several disks or on a dynamic disk, else "".
std::string dynamicMark(const Ref<Disk>& volume);

// The rows of a location list and the location (drive, partition) each
// stands for; (-1, -1) for headings.
struct LocationRows {
    std::vector<s32> drives, partitions;
    void clear(const Ref<TextList>& list);
    void add(const Ref<TextList>& list, const Ref<String>& text, s32 drive, s32 partition, bool enabled);
    // (-1, -1) past the end.
    std::pair<s32, s32> at(u32 row) const;
    // The selected rows' drives (or partitions), in row order.
    std::vector<s32> selected(const Ref<TextList>& list, bool wantDrives) const;
};

// The label column of partition and volume rows: quoted labels, or the
// bracketed placeholder, padded to the widest of them in the bold font.
struct LabelColumn {
    Ref<String> placeholder;
    u32 width = 0;
    void reset();
    void widen(const Ref<String>& label);
    Ref<String> text(const Ref<String>& label) const;
    // "        #60 " before a partition row; blanks as wide for free space and whole-disk areas.
    static Ref<String> partitionPrefix(const Ref<Partition>& part);
    // "        C:  'LABEL' - FAT16 - " of a hosted volume row.
    std::string volumeStart(const Ref<Disk>& volume) const;
};
