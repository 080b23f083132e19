#pragma once
#include "../system/Types.h"

// Locks of hosted drives and volumes on image files and block devices.

// Whether a loop device of this host maps part of bytes [offset, offset +
// length) of the file open on fd while it, or a partition of it, is mounted
// or held by another program; the loop devices' backing files, offsets and
// sizes are read from sysfs. Such a range is in use and is not written.
bool loopDeviceHolds(int fd, u64 offset, u64 length);

// An open-file-description lock of bytes [start, start + length) of the file
// (length 0: to its end): a write lock on a descriptor open for writing, a
// read lock on a read-only one, which still keeps writers out. False while
// another holds a conflicting lock, or a loop device holds the range.
bool lockFileRange(int fd, bool writable, u64 start, u64 length);
void unlockFileRange(int fd, u64 start, u64 length);

// The bit of getFlags by which a hosted drive or volume says it was opened
// read-only: it can be a source, never a target.
constexpr u32 FLAG_READ_ONLY = 0x10000000;
