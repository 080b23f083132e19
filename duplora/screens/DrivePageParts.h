#pragma once
#include <vector>
#include "InfoTableBox.h"
#include "partition/Disk.h"
#include "platform/compoundwidgets/TextCheckButton.h"
#include "platform/compoundwidgets/TextList.h"
#include "widgets/Button.h"
#include "widgets/Container.h"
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
    // The list's background by whether it holds the focus; true when ev was a focus event.
    bool focusChanged(const Ref<Event>& ev);
    // FanCopy turned on allows several rows, turned off one and clears the choice.
    void fanCopyToggled(const Ref<Event>& ev);
};

Ref<String> pageText(u32 id);
Ref<WinFont> pageNormalFont();
Ref<WinFont> pageBoldFont();
void pageDebugLine(const std::string& line);
// " - DYN" for a hosted volume over several disks or on a dynamic disk, else "".
std::string dynamicMark(const Ref<Disk>& volume);
