#pragma once
#include <vector>
#include "MessageDialog.h"
#include "duplora/core/AppListeners.h"
#include "duplora/core/CopyReport.h"
#include "duplora/worker/CopyWorker.h"
#include "widgets/compound/StdDialog.h"

// The summary after a copy: three headlines, the padded table of source,
// targets and counters, and the closing note; each line bold or plain.
std::vector<MessageDialog::Line> copyStatusReportLines(const Ref<CopyReport>& report);

// Opens the report over parent. Button 1 starts a new session, 2 ends the
// program (through the dispatcher and the listener), 3 opens the per-target
// results on top of it. Hosted, the copy worker's volumes are released once
// it is shown (worker may be null).
Ref<StdDialog> showCopyStatusReport(const Ref<Frame>& parent, const Ref<DialogListener>& listener,
                                    const Ref<CopyReport>& report, const Ref<CopyWorker>& worker);

// One row of the per-target results: device, sectors written, write
// errors, verify errors and the result, all in one colour.
struct TargetResult {
    Ref<String> cells[5];
    u32 colour = 0;
};
std::vector<TargetResult> targetResults(const Ref<CopyReport>& report);

// The per-target results: one row per target, failed ones in red.
Ref<StdDialog> showDriveInfoDialog(const Ref<Frame>& parent, const Ref<CopyReport>& report);

// The former disk signature of the first target after the signature-only
// boot-record step of a hosted drive copy.
Ref<MessageDialog> showMbrHelperResultDialog(const Ref<Frame>& parent, const u8 signature[4]);
// Its bold line: each byte as two hexadecimal digits followed by a blank.
Ref<String> signatureText(const u8 signature[4]);
