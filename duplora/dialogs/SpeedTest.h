#pragma once
#include <vector>
#include "partition/Disk.h"
#include "windowsys/windowing/Frame.h"
#include "widgets/Label.h"

// The speed-test window over parent: a notice while the drive (or the drives
// together) is read on a background thread, then the rate. One window for
// the whole run; only one test measures at a time: asked again meanwhile,
// the window is shown and the running test goes on. True when a test started.
bool openSpeedTest(const Ref<Frame>& parent, const Ref<Disk>& drive, const Ref<String>& caption);
bool openSpeedTestMulti(const Ref<Frame>& parent, std::vector<Ref<Disk>> drives, const Ref<String>& caption);
// Whether a test is measuring, and how many were started in this process.
bool speedTestRunning();
u32 speedTestsStarted();
// The window, null before the first test.
Ref<Frame> speedTestWindow();

// prefix, then the rate right-aligned so that the whole is width pixels
// wide in the bold font: " 1.234 KB/s", " > 1.234 KB/s", " 2 MB/s" (the KB/s
// rate rounded to MB/s).
Ref<Label> rateLabelKB(const Ref<String>& prefix, u32 rate, u32 width);
Ref<Label> rateLabelOver(const Ref<String>& prefix, u32 rate, u32 width);
Ref<Label> rateLabelMB(const Ref<String>& prefix, u32 rate, u32 width);
