#pragma once
#include <vector>
#include "DialogDispatcher.h"
#include "widgets/compound/StdDialog.h"
#include "windowsys/windowing/Frame.h"
// One message dialog, modal with a close box: a title, an icon, lines of
// text and buttons numbered from 1 in the order given. Its answer (the
// button, or 0 for the close box and Esc) goes to the dispatcher once; the
// dialog then closes.
class MessageDialog : public virtual Object {
public:
    static constexpr u32 NO_ICON = 0xFFFFFFFF;
    struct Line {
        Ref<String> text;
        bool bold;
        u32 colour = 0x000000;  // warnings 0x800000
    };
    struct Setup {
        DialogKind kind = DialogKind::Plain;
        u32 title = 0;
        // StdDialog's icon: QUESTION, INFORMATION, WARNING or NO_ICON.
        u32 icon = NO_ICON;
        std::vector<Line> lines;
        std::vector<u32> buttons;
        Ref<DialogListener> kept;
        bool flag = false;
        u32 code = 0;
    };
    // Shown at once over parent; the dialog of the same kind shown before is closed without an answer.
    static Ref<MessageDialog> open(const Ref<Frame>& parent, const Setup& setup);
    virtual Ref<Frame> frame() = 0;
    virtual bool isOpen() = 0;
    // Closes the open dialog of that kind without an answer.
    static void closeKind(DialogKind kind);
    // Closes it as its button would (0 for the close box).
    virtual void press(u32 button) = 0;
    // Closes it without an answer.
    virtual void close() = 0;
};

// A line by text id, bold or normal.
MessageDialog::Line textLine(u32 id, bool bold = false);
