#pragma once
#include <vector>
#include "FormatTask.h"
#include "MessageDialog.h"
#include "widgets/compound/StdDialog.h"
#include "windowsys/windowing/WinTimer.h"
#include "widgets/Container.h"

// Asks before formatting the chosen drives or partitions; its first button
// starts formatting through the listener.
class FormatListener : public virtual Object {
public:
    virtual void startFormat() = 0;
    // The format window has shown the result and read the formatted drives anew.
    virtual void formatDone() {}
};
Ref<StdDialog> showFormatConfirmDialog(const Ref<Frame>& parent, const Ref<FormatListener>& listener,
                                       const std::vector<u32>& drives, const std::vector<u32>& partitions);
// The notice when formatting is asked for with nothing chosen.
Ref<MessageDialog> showNoFormatDriveDialog(const Ref<Frame>& parent);
// The confirmation's lines.
std::vector<MessageDialog::Line> formatConfirmLines(const std::vector<u32>& drives, const std::vector<u32>& partitions);

// The format window's content: a notice while the task runs, checked once a
// second, then the result and a close button. Succeeded drives are read
// again so that the drive list shows their new file system; failed ones
// stay as they were.
class FormatDialog : public ContainerInt, public EventHdlr {
public:
    FormatDialog(const Ref<FormatTask>& task, const Ref<FormatListener>& listener);
    ~FormatDialog() override;
    // Shows the format window over parent for the task, reusing the window
    // of an earlier opening; the listener hears when the result is shown.
    static void open(const Ref<Frame>& parent, const Ref<FormatTask>& task,
                     const Ref<FormatListener>& listener = nullptr);
    // The window, null before the first opening.
    static Ref<Frame> window();

    Ref<Comp> comp() override { return outer->comp(); }
    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override;

private:
    void showResult();
    Ref<WinTimer> timer;
    Ref<Container> outer, inner;
    Ref<FormatTask> task;
    WeakRef<FormatListener> listener;
    Ref<TextButton> close;
    std::vector<Ref<Object>> lines;
};
