#pragma once
#include "../system/Types.h"

// Whether a loop device of this host maps part of bytes [offset, offset +
// length) of the file open on fd while it, or a partition of it, is mounted
// or held by another program; the loop devices' backing files, offsets and
// sizes are read from sysfs. Such a range is in use and is not written.
bool loopDeviceHolds(int fd, u64 offset, u64 length);
