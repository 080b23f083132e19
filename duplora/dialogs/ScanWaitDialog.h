#pragma once
#include "duplora/core/AppListeners.h"
#include "windowsys/windowing/Frame.h"
// Shown while the drive scan still runs when the wizard wants to go on: it
// polls the scan once a second and then lets the wizard go on once. Opened
// again while shown, the same dialog and timer serve, with the newest
// continuation.
void showScanWaitDialog(const Ref<Frame>& parent, const Ref<BackListener>& continuation);
// Whether the scan-wait dialog is shown.
bool scanWaitShown();
