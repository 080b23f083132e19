#pragma once
#include <vector>
#include "partition/Disk.h"

// Read rates of drives: 128 KiB transfers into one buffer of physical
// memory, for the test's duration (10 s unless a test or benchmark sets it).
// The data read is thrown away; nothing is written.

// The read rate of one drive in KB/s (1 KB = 1024 bytes). shortRead is set
// when a read returned fewer blocks than asked. 0 when nothing could be read
// or the drive's block size does not fit the buffer.
u32 measureDriveSpeed(const Ref<Disk>& drive, bool* shortRead);
// The combined rate of the drives read together in KB/s: each cycle every
// drive reads one transfer at the same time, and the cycle ends when the
// slowest is done. 0 when a drive's block size does not fit the buffer.
u32 measureDrivesSpeed(std::vector<Ref<Disk>> drives, bool* shortRead);
// Whether the drive's block size allows a transfer into the test's buffer.
bool speedTestReadable(const Ref<Disk>& drive);
// The measuring time in ms (tests and benchmarks shorten it).
void setSpeedTestDuration(u32 ms);
