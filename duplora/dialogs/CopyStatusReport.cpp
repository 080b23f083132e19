/*
 * Turns a CopyReport into bold and plain text lines, shows them in a modal dialog, and opens a
 * second modal table of per-target results from its third button. Headlines, rows and cells are
 * derived from the report's flags, counters and target vectors, which run parallel by target
 * index. One handler serves both dialogs and tells them apart by their event node. The dialogs,
 * the report and the listener are kept in namespace-level slots that are filled before a dialog is
 * shown, because the handler reads them when a button is pressed.
 */
#include "CopyStatusReport.h"
#include "widgets/Table.h"
#include <algorithm>
#include "DialogLines.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/OptionIndex.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "partition/Partition.h"
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"
#include "platform/textio/StrConv.h"
#include "widgets/Label.h"
#include "widgets/WidgetEvents.h"

namespace {

// Stands for a target without a partition number. When hosted, such targets are listed by drive
// letter instead of by drive and partition.
constexpr u32 NONE = 0xFFFFFFFF;
constexpr u32 ROWS = 12;
// Rows 6 to 11 hold numbers, right-aligned this far behind the widest value.
constexpr u32 NUMBER_INDENT = 16;
// Pixels between the columns of the per-target results.
constexpr u32 RESULT_COLUMN_GAP = 12;

// Text ids for captions, buttons and results. The headline functions below pick theirs from the
// literal range 128 to 158 instead, so renumbering the texts means changing both places.
enum : u32 {
    T_SOURCE_HEADING = 23,
    T_TARGET_HEADING = 24,
    T_AREA = 34,
    T_PARTITION = 60,
    T_PARTITIONS = 61,
    T_DRIVE = 62,
    T_DRIVES = 63,
    // The copy page's captions for the same figures.
    T_READ_ERRORS = 16,
    T_WRITE_ERRORS = 17,
    T_ELAPSED = 18,
    T_VERIFY_ERRORS = 19,
    T_SECTORS = 20,
    T_REPORT_TITLE = 127,
    T_NEW_SESSION = 159,
    T_END = 160,
    T_CLEARED = 163,
    T_BOOTED_NOTE = 346,
    T_RESULT_TITLE = 367,
    T_RESULT_LINE1 = 368,
    T_RESULT_LINE2 = 369,
    T_RESULT_LINE3 = 370,
    T_RESULT_OK = 371,
    T_RESULTS = 480,
    // The first of five consecutive column headings: the results table adds the column number, so
    // 481 to 485 must stay in cell order.
    T_COL_DEVICE = 481,
    T_RESULT_FAILED = 486,
    T_RESULT_ERRORS = 487,
    T_RESULT_DONE = 488,
    T_RESULT_STOPPED = 489,
    T_RESULTS_CLOSE = 490,
    T_IMAGE = 491,
    T_MEGABYTES = 492,
};

Ref<String> str(const std::string& s) { return String::create(s); }

// One label and value pair of the table. A null value and an empty one differ: null drops the row,
// while an empty string still prints a line.
struct Row {
    Ref<String> label;  // with its ":"; empty for a continuation row
    Ref<String> value;  // null: the row is left out
};

Ref<String> label(u32 id) { return textWith(id, ":"); }

// The first headline's text for the copy, the verify and the boot-record step.
u32 copyHeadline(const CopyReport& r, bool image) {
    bool clean = r.readErrors == 0 && r.writeErrors == 0 && r.verifyErrors == 0;
    // An unfinished copy pass outranks the error counters and the number of targets, so a stopped
    // copy with read errors still gets 139 or 140.
    if (!r.copyPassDone) return image ? 140 : 139;
    // With several targets the clean ids 131 and 133 are only the text before the count;
    // copyStatusReportLines adds the count and the text of the next id, 132 or 134.
    if (clean) return image ? (r.severalTargets ? 133 : 129) : (r.severalTargets ? 131 : 128);
    return image ? (r.severalTargets ? 138 : 136) : (r.severalTargets ? 137 : 135);
}

u32 verifyHeadline(const CopyReport& r, bool image) {
    u32 one, many;
    // Three cases: the verify finished, it was enabled and the copy finished but the verify did
    // not, or neither holds. With verify enabled, the copy stopped and several disk targets, the
    // last case gives 151.
    if (r.verifyPassDone) one = image ? 142 : 141, many = image ? 144 : 143;
    else if (r.verifyEnabled && r.copyPassDone) one = image ? 146 : 145, many = image ? 148 : 147;
    else one = image ? 150 : 149, many = image ? 152 : 151;
    return r.severalTargets ? many : one;
}

u32 bootHeadline(const CopyReport& r) {
    // A skipped step is tested first, so it wins when the custom flag is set as well.
    if (r.bootFixSkipped) return r.severalTargets ? 158 : 157;
    if (r.bootFixCustom) return r.severalTargets ? 156 : 155;
    return r.severalTargets ? 154 : 153;
}

// The boot-record headline, or, after the disk structures were cleared, the
// targets that lost them, named as the target rows name them.
MessageDialog::Line bootLine(const CopyReport& r) {
    if (r.clearedTargets.empty()) return textLine(bootHeadline(r), true);
    std::vector<u32> drives, parts;
    // The cleared entries are indexes into the target vectors. An index beyond them adds 0 or
    // NONE, which keeps both lists the same length for the pairing below.
    for (u32 i : r.clearedTargets) {
        drives.push_back(i < r.targetDrives.size() ? r.targetDrives[i] : 0);
        parts.push_back(i < r.targetPartitions.size() ? r.targetPartitions[i] : NONE);
    }
    // The first cleared target decides the notation for the whole list. Reading parts[0] is
    // possible because the empty case has already returned.
    Ref<String> list = r.targetType == DRIVE_TYPE                ? driveNumberList(drives)
                       : isHostedOnWindows() && parts[0] == NONE ? driveLetterList(drives)
                                                                 : partitionPairList(drives, parts);
    return {textWith(T_CLEARED, " " + list->str()), true};
}

// Copies the half-open range from..to. Both ends are clamped to the size, so asking for more
// entries than exist yields a shorter or empty list; from must not exceed to.
std::vector<u32> part(const std::vector<u32>& v, size_t from, size_t to) {
    from = std::min(from, v.size());
    to = std::min(to, v.size());
    return std::vector<u32>(v.begin() + from, v.begin() + to);
}

// Rows 3 and 4: the targets.
void targetRows(const CopyReport& r, Row& drives, Row& parts) {
    // The vectors are cut to targetCount, so surplus entries do not appear in the report.
    std::vector<u32> ds = part(r.targetDrives, 0, r.targetCount), ps = part(r.targetPartitions, 0, r.targetCount);
    u32 first = ds.empty() ? 0 : ds[0];
    u32 firstPart = ps.empty() ? NONE : ps[0];
    Ref<Disk> drive = DplHW::driveAt(first);
    drives.label = label(r.severalTargets ? T_DRIVES : T_DRIVE);
    parts.label = label(r.severalTargets ? T_PARTITIONS : T_PARTITION);
    if (r.severalTargets) {
        if (r.targetType == DRIVE_TYPE) {
            // Whole drives need one row only: the partition value stays null and its row
            // disappears.
            drives.value = driveNumberList(ds);
        } else if (countDistinct(ds) == 1) {
            // All targets lie on one drive, so it is described once and the partitions are listed
            // below it. If the drive can't be found, only the list remains.
            drives.value = drive ? describeDriveCaption(drive, first) : nullptr;
            parts.value = partitionPairList(ds, ps);
        } else {
            // With targets on different drives, both rows serve as one partition list, the second
            // as a continuation with an empty label.
            drives.label = label(T_PARTITIONS);
            parts.label = str("");
            bool letters = isHostedOnWindows() && firstPart == NONE;
            auto list = [&](size_t from, size_t to) {
                return letters ? driveLetterList(part(ds, from, to))
                               : partitionPairList(part(ds, from, to), part(ps, from, to));
            };
            if (r.targetCount <= 8) {
                drives.value = list(0, ds.size());
                parts.value = str("");
            } else {
                // The first row takes the extra entry of an odd count: 9 targets give half = 5, so
                // five are listed in the first row and four in the second.
                size_t half = (r.targetCount + 1) / 2;
                drives.value = list(0, half);
                parts.value = list(half, ds.size());
            }
        }
        return;
    }
    drives.value = drive ? describeDriveCaption(drive, first) : nullptr;
    if (!drive) return;
    Ref<Partition> p = firstPart != NONE ? drive->getPartition(firstPart) : nullptr;
    if (isHostedOnWindows() && (r.targetType == PARTITION_TYPE || r.targetType == IMAGE_TYPE)) {
        // Without a partition number the hosted target is a volume. The drive row then describes
        // the physical disk beneath it, or falls back to the drive type when there is none, and
        // the volume itself goes into the partition row.
        if (firstPart == NONE) {
            Ref<Disk> phys = drive->w32GetPhysicalDisk();
            drives.value =
                phys ? describeNameSize(Ref<BlockDev>(phys.get())) : w32DriveTypeText(drive->w32GetDriveType(), false);
            parts.value = describeVolume(drive);
        } else if (p) {
            parts.value = describePartitionCaption(p, firstPart);
        }
    } else if (!isHostedOnWindows() && r.targetType == PARTITION_TYPE && p) {
        parts.value = describePartitionCaption(p, firstPart);
    }
}

// Supplies the block size for the megabyte figure. For an image target the source device is asked,
// otherwise the first target drive. A missing device or a size of 0 gives 512, so the caller's
// division never has a zero divisor.
u32 reportBlockSize(const CopyReport& r) {
    Ref<BlockDev> d;
    if (r.targetType == IMAGE_TYPE) d = Ref<BlockDev>(r.sourceDevice.get());
    else if (!r.targetDrives.empty()) d = Ref<BlockDev>(DplHW::driveAt(r.targetDrives[0]).get());
    u32 bs = d ? d->blockSize() : 0;
    return bs ? bs : 512;
}

// Writes diagnostic lines to standard output only. An image source is tested before an image
// target, so the latter's lines appear only for a source that is no image.
void logBuild(const CopyReport& r) {
    Ref<CharPrinter> out = StdIO::out();
    u32 first = r.targetDrives.empty() ? 0 : r.targetDrives[0];
    Ref<Disk> drive = DplHW::driveAt(first);
    u32 bs = drive ? drive->blockSize() : 0;
    if (r.sourceType == IMAGE_TYPE) {
        out->str("src img ").num(bs).endl();
    } else if (r.targetType == IMAGE_TYPE) {
        out->str("src disk ").str(r.sourceDevice ? r.sourceDevice->name() : nullptr).endl();
        out->str("bs = ").num(r.sourceDevice ? r.sourceDevice->blockSize() : 0).endl();
    } else {
        out->str("res dstdisk 0 = ").num(first).endl();
        out->str("!srt & dst img ").num(bs).endl();
    }
}

// The per-target results on top of a report, and the report's own buttons.
Ref<StdDialog>& reportSlot = *new Ref<StdDialog>();
Ref<CopyReport>& reportRecord = *new Ref<CopyReport>();
Ref<DialogListener>& reportListener = *new Ref<DialogListener>();
Ref<StdDialog>& resultsSlot = *new Ref<StdDialog>();
// References to the labels of the current results table, held until the next results dialog is
// built.
std::vector<Ref<Object>>& resultWidgets = *new std::vector<Ref<Object>>();

class ReportHandler : public EventHdlr {
public:
    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override {
        Ref<DialogEv> d = DialogEv::cast(ev);
        if (!d) return;
        // The results dialog is checked first, since its button ids overlap with the report's.
        // Closing it only hides it, and the report below stays open.
        if (resultsSlot && node == resultsSlot->eventNode()) {
            resultsSlot->hide();
            return;
        }
        if (!reportSlot) return;
        // The report is not hidden here: it stays up as the parent of the results dialog and can
        // still be answered afterwards.
        if (d->id() == 3) {
            showDriveInfoDialog(reportSlot->frame(), reportRecord);
            return;
        }
        // The report is hidden before the answer goes out, so the listener starts a new session or
        // ends the program with the report already gone.
        reportSlot->hide();
        DialogDispatcher::instance()->answer(DialogKind::CopyStatusReport, d->id(), reportListener, false, 0);
    }
};
Ref<ReportHandler>& handler = *new Ref<ReportHandler>(new ReportHandler());

}  // namespace

// Builds the lines without opening a dialog: headlines first, then the rows in two passes, one to
// measure the widths and one to pad and append. A null report gives an empty list.
std::vector<MessageDialog::Line> copyStatusReportLines(const Ref<CopyReport>& report) {
    std::vector<MessageDialog::Line> lines;
    if (!report) return lines;
    const CopyReport& r = *report;
    bool image = r.targetType == IMAGE_TYPE;
    lines.push_back(textLine(copyHeadline(r, image), true));
    bool clean = r.readErrors == 0 && r.writeErrors == 0 && r.verifyErrors == 0;
    // The same condition under which copyHeadline returned the first half of a split text. The
    // line just added is overwritten with both halves and the count between them.
    if (r.severalTargets && r.copyPassDone && clean) {
        // "n targets copied": the count stands between two texts, which
        // bring their own blanks (the test language's do not).
        u32 before = copyHeadline(r, image), after = before + 1;
        std::string first = uiText(before)->str(), second = uiText(after)->str();
        bool blankBefore = !first.empty() && first.back() == ' ', blankAfter = !second.empty() && second[0] == ' ';
        // A blank is inserted only where the text brings none: "A" and "B" with 3 targets become
        // "A 3 B", and "A " and " B" give the same result.
        lines.back().text = String::create(first + (blankBefore ? "" : " ") + std::to_string(r.targetCount) +
                                           (blankAfter ? "" : " ") + second);
    }
    lines.push_back(textLine(verifyHeadline(r, image), true));
    // An image target has no boot record to report on, so it gets two headlines instead of three.
    if (!image) lines.push_back(bootLine(r));
    lines.push_back({str(""), false});

    // The order is fixed, because the loop below works by index: 0 to 2 are the source, 3 to 5 the
    // target, and 6 to 11 the right-aligned counters.
    Row rows[ROWS];
    rows[0] = {label(T_DRIVE), r.sourceCaption};
    rows[1] = {label(T_PARTITION), r.sourcePartCaption};
    rows[2] =
        r.sourceType == IMAGE_TYPE ? Row{label(T_IMAGE), r.sourceImageName} : Row{label(T_AREA), r.sourceAreaText};
    targetRows(r, rows[3], rows[4]);
    rows[5] = image ? Row{label(T_IMAGE), r.targetImageName} : Row{label(T_AREA), r.targetAreaText};
    rows[6] = {label(T_SECTORS), formatGrouped(r.sectorsWritten)};
    rows[7] = {label(T_READ_ERRORS), formatGrouped(r.readErrors)};
    rows[8] = {label(T_WRITE_ERRORS), formatGrouped(r.writeErrors)};
    rows[9] = {label(T_VERIFY_ERRORS), formatGrouped(r.verifyErrors)};
    rows[10] = {label(T_ELAPSED), formatClock(r.elapsedSeconds)};
    // Sectors are divided by sectors per megabyte: with 512-byte blocks that is 1048576 / 512 =
    // 2048, so 1000000 sectors show as 488 MB, rounded down. The minimum of 1 keeps the divisor
    // above zero for blocks larger than a megabyte.
    rows[11] = {label(T_MEGABYTES),
                str(std::to_string(r.sectorsWritten / std::max<u32>(1, 1048576 / reportBlockSize(r))) + " MB")};

    // Columns are aligned by padding to pixel widths, so the measuring font must be the one the
    // dialog uses for plain lines. Without a font every width counts as 0.
    Ref<WinFont> font = uiResources().normalFont;
    auto width = [&font](const Ref<String>& s) { return font && s ? font->width(s->cstr()) : 0; };
    u32 maxLabel = 0, maxValue = 0;
    // Rows without a value don't widen the columns. The verify row does count here, even when it
    // is left out of the output later.
    for (const Row& row : rows) {
        if (!row.value) continue;
        maxLabel = std::max(maxLabel, width(row.label));
        maxValue = std::max(maxValue, width(row.value));
    }
    // The verify counter is shown only if a verify finished, or could have begun after a completed
    // copy; otherwise its zero would look like a result.
    bool verifyShown = r.verifyPassDone || (r.verifyEnabled && r.copyPassDone);
    for (u32 i = 0; i < ROWS; ++i) {
        if (i == 0) lines.push_back(textLine(T_SOURCE_HEADING, true));
        if (i == 3) {
            lines.push_back({str(""), false});
            lines.push_back(textLine(T_TARGET_HEADING, true));
        }
        if (i == 6) lines.push_back({str(""), false});
        if (i == 9 && !verifyShown) continue;
        const Row& row = rows[i];
        if (!row.value) continue;
        // Only the counters are right-aligned. The descriptive rows keep their text as it is, and
        // a long caption among them still moves the counters right, since maxValue covers all rows
        // with a value.
        Ref<String> value = i >= 6 ? padToWidth(row.value, font, maxValue + NUMBER_INDENT, true) : row.value;
        lines.push_back({str(padToWidth(row.label, font, maxLabel, false)->str() + value->str()), false});
    }
    // The closing note applies only to a drive-to-drive copy outside the hosted environment whose
    // report has diskIdUnchanged set.
    if (r.sourceType == DRIVE_TYPE && r.targetType == DRIVE_TYPE && !isHostedOnWindows() && r.diskIdUnchanged) {
        lines.push_back({str(""), false});
        lines.push_back(textLine(T_BOOTED_NOTE, true));
    }
    return lines;
}

// Replaces any report still showing. A null report is accepted: the dialog then has its buttons
// but no lines.
Ref<StdDialog> showCopyStatusReport(const Ref<Frame>& parent, const Ref<DialogListener>& listener,
                                    const Ref<CopyReport>& report, const Ref<CopyWorker>& worker) {
    StdIO::out()->str("open copy Status report, tick = ").num(Sys::info(0)).endl();
    // Cancel questions that are still open refer to a copy or verify that is over, so they are
    // closed before the report appears.
    MessageDialog::closeKind(DialogKind::CancelCopy);
    MessageDialog::closeKind(DialogKind::CancelVerify);
    if (reportSlot) reportSlot->hide();
    if (report) logBuild(*report);
    Ref<StdDialog> d = StdDialog::create(parent, uiText(T_REPORT_TITLE), StdDialog::MODAL);
    const UiResources& res = uiResources();
    for (const MessageDialog::Line& l : copyStatusReportLines(report))
        d->addText(l.text, l.bold ? res.boldFont : res.normalFont, l.colour);
    d->addButton(uiText(T_NEW_SESSION));
    d->addButton(uiText(T_END));
    d->addButton(uiText(T_RESULTS));
    d->eventNode()->add(handler);
    // The slots are set before show(), so that the first button press finds this dialog, its
    // report and its listener.
    reportSlot = d;
    reportRecord = report;
    reportListener = listener;
    d->show();
    if (isHostedOnWindows() && worker) worker->releaseVolumes();
    return d;
}

// Builds one row per target up to targetCount, even where a vector is shorter. A null report gives
// no rows, as the loop condition tests it first.
std::vector<TargetResult> targetResults(const Ref<CopyReport>& report) {
    std::vector<TargetResult> rows;
    for (u32 i = 0; report && i < report->targetCount; ++i) {
        const CopyReport& r = *report;
        // A vector too short for this target reads as 0, which means not failed, no errors or no
        // sectors written.
        auto at = [i](const auto& v) { return i < v.size() ? v[i] : 0; };
        bool failed = at(r.targetFailed) != 0;
        bool errors = at(r.targetWriteErrors) != 0 || at(r.targetVerifyErrors) != 0;
        TargetResult row;
        // A target without errors is also coloured as a warning when the copy pass did not finish.
        row.colour = failed || errors || !r.copyPassDone ? WARNING_COLOUR : 0;
        std::string device;
        // Vendor, name and serial are joined by single blanks, skipping null and empty parts. A
        // drive that can't be found leaves the cell empty, but the row stays.
        if (Ref<Disk> drive = i < r.targetDrives.size() ? DplHW::driveAt(r.targetDrives[i]) : nullptr) {
            for (const Ref<String>& t : {drive->vendor(), drive->name(), drive->serial()})
                if (t && !t->str().empty()) device += (device.empty() ? "" : " ") + t->str();
        }
        row.cells[0] = str(device);
        row.cells[1] = formatGrouped(at(r.targetSectorsWritten));
        row.cells[2] = formatGrouped(at(r.targetWriteErrors));
        row.cells[3] = formatGrouped(at(r.targetVerifyErrors));
        // The worst state wins: a failed target with write errors reads as failed, not as having
        // errors. Without either, the unfinished pass decides between done and stopped.
        u32 result = failed           ? T_RESULT_FAILED
                     : errors         ? T_RESULT_ERRORS
                     : r.copyPassDone ? T_RESULT_DONE
                                      : T_RESULT_STOPPED;
        row.cells[4] = uiText(result);
        rows.push_back(row);
    }
    return rows;
}

Ref<StdDialog> showDriveInfoDialog(const Ref<Frame>& parent, const Ref<CopyReport>& report) {
    // Only one results dialog is kept. The old one is hidden and its labels are released before
    // the new table is built.
    if (resultsSlot) resultsSlot->hide();
    resultWidgets.clear();
    Ref<StdDialog> d = StdDialog::create(parent, uiText(T_RESULTS), StdDialog::MODAL);
    d->addButton(uiText(T_RESULTS_CLOSE));
    u32 count = report ? report->targetCount : 0;
    // Five columns, and one row more than there are targets, for the headings in row 0; target i
    // therefore goes into row i + 1.
    Ref<Table> table = Table::create(5, count + 1);
    // the columns apart, so that a device's name and its figures read as two
    table->comp()->setGaps(RESULT_COLUMN_GAP, 2);
    const UiResources& res = uiResources();
    auto cell = [&](u32 col, u32 row, const Ref<String>& text, const Ref<WinFont>& font, u32 colour) {
        Ref<Label> l = Label::create(text);
        if (font) l->setFont(font);
        l->setColor(colour);
        table->add(col, row, l);
        resultWidgets.push_back(Ref<Object>(l.get()));
    };
    for (u32 c = 0; c < 5; ++c) cell(c, 0, uiText(T_COL_DEVICE + c), res.boldFont, 0);
    std::vector<TargetResult> rows = targetResults(report);
    for (u32 i = 0; i < rows.size(); ++i)
        for (u32 c = 0; c < 5; ++c) cell(c, i + 1, rows[i].cells[c], res.normalFont, rows[i].colour);
    d->add(table);
    d->eventNode()->add(handler);
    resultsSlot = d;
    d->show();
    return d;
}

Ref<String> signatureText(const u8 signature[4]) {
    std::string s;
    for (u32 i = 0; i < 4; ++i) {
        // A value below 16 may come back as a single digit, so a zero is put in front: the bytes
        // 0x12 and 0x05 give "12 05 ".
        std::string digits = StrConv::hex(signature[i])->str();
        s += (digits.size() == 1 ? "0" : "") + digits + " ";
    }
    return str(s);
}

Ref<MessageDialog> showMbrHelperResultDialog(const Ref<Frame>& parent, const u8 signature[4]) {
    MessageDialog::Setup setup;
    // This kind makes the dispatcher open the copy status report once the dialog is answered,
    // whichever way it is closed.
    setup.kind = DialogKind::MbrHelperResult;
    setup.title = T_RESULT_TITLE;
    setup.icon = StdDialog::INFORMATION;
    setup.lines = {textLine(T_RESULT_LINE1, true),
                   textLine(T_RESULT_LINE2),
                   {str(""), false},
                   textLine(T_RESULT_LINE3),
                   {signatureText(signature), true}};
    setup.buttons = {T_RESULT_OK};
    return MessageDialog::open(parent, setup);
}
