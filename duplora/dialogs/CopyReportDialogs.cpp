/*
 * Fills the setups of two message dialogs, the question before a copy and the report after it,
 * mostly with bare numbers and names. Both functions add their lines in display order, set buttons
 * and listener, and call MessageDialog::open last, since it takes the finished setup.
 */
#include "CopyReportDialogs.h"
#include "MessageDialog.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Resources.h"

namespace {
MessageDialog::Line plainLine(const std::string& text) { return MessageDialog::Line{String::create(text), false}; }

// Values count from 0 and are shown from 1, so {0, 2} becomes "1, 3"; an empty list gives an empty
// text.
std::string numberList(const std::vector<u32>& values) {
    std::string s;
    for (u32 v : values) s += (s.empty() ? "" : ", ") + std::to_string(v + 1);
    return s;
}
}

void showCopyConfirmDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener,
                           const CopyConfirmation& copy) {
    MessageDialog::Setup s;
    s.kind = DialogKind::CopyConfirm;
    s.title = 101;
    // The list's length, not targetCount, picks the wording for one or several targets.
    s.lines.push_back(textLine(copy.targetDrives.size() > 1 ? 103 : 102, true));
    s.lines.push_back(textLine(104));
    // An image source without a name falls back to its drive number.
    std::string source = copy.sourceType == 3 && copy.sourceImageName ? copy.sourceImageName->str()
                                                                      : std::to_string(copy.sourceDrive + 1);
    if (copy.sourceType == 2) source += " / " + std::to_string(copy.sourcePartition);
    s.lines.push_back(plainLine("> " + source));
    std::string target = numberList(copy.targetDrives);
    // Drives and partitions are listed apart: drives {0, 1} with partitions {1, 2} read "1, 2 / 2,
    // 3".
    if (copy.targetType != 1 && !copy.targetPartitions.empty()) target += " / " + numberList(copy.targetPartitions);
    if (copy.targetType == 3 && copy.targetImageName) target += " " + copy.targetImageName->str();
    s.lines.push_back(plainLine("< " + target));
    s.buttons = {109, 110};
    s.kept = listener;
    MessageDialog::open(parent, s);
}

void showCopyStatusReport(const Ref<Frame>& parent, const Ref<DialogListener>& listener,
                          const Ref<CopyReport>& report) {
    MessageDialog::Setup s;
    s.kind = DialogKind::CopyStatusReport;
    s.title = 127;
    // Without a report the dialog still opens, with its title and buttons but no lines.
    if (report) {
        s.lines.push_back(
            MessageDialog::Line{report->sourceCaption ? report->sourceCaption : String::create(""), true});
        s.lines.push_back(MessageDialog::Line{formatSizeMB(report->sectorsWrittenForSize, 512)->concat(" MB"), false});
        // The order is read, write, then verify errors.
        s.lines.push_back(plainLine(std::to_string(report->readErrors) + " / " + std::to_string(report->writeErrors) +
                                    " / " + std::to_string(report->verifyErrors)));
        s.lines.push_back(MessageDialog::Line{formatClock(report->elapsedSeconds), false});
    }
    s.buttons = {159, 160, 480};
    s.kept = listener;
    MessageDialog::open(parent, s);
}
