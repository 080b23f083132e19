#include "DialogLines.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"

void addDialogLines(const Ref<StdDialog>& dialog, const std::vector<DialogLine>& lines) {
    for (const DialogLine& l : lines) {
        Ref<WinFont> font = l.bold ? uiResources().boldFont : uiResources().normalFont;
        if (l.warning) dialog->addText(l.text, font, WARNING_COLOUR);
        else dialog->addText(l.text, font);
    }
}

Ref<String> textWith(u32 id, const std::string& rest) {
    Ref<String> t = uiText(id);
    return String::create((t ? t->str() : std::string()) + rest);
}

Ref<String> labelled(u32 id, const Ref<String>& value) { return textWith(id, ": " + (value ? value->str() : "")); }
