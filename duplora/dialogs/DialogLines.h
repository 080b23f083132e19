#pragma once
#include <vector>
#include "platform/compoundwidgets/StdDialog.h"

// One line of a message dialog as its builder decided it: the text, and
// whether it shows in the bold font and in the warning colour.
struct DialogLine {
    Ref<String> text;
    bool bold = false;
    bool warning = false;
};

// Warnings and failed rows.
constexpr u32 WARNING_COLOUR = 0x800000;

// Adds the lines to the dialog in order, in the program's normal or bold font.
void addDialogLines(const Ref<StdDialog>& dialog, const std::vector<DialogLine>& lines);

// The text of an id followed by more text.
Ref<String> textWith(u32 id, const std::string& rest);
// The text of an id, ": " and the value ("" for a null value).
Ref<String> labelled(u32 id, const Ref<String>& value);
