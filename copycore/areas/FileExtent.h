#pragma once
#include "platform/system/TList.h"

// A run of a file on its volume, in blocks of the volume's device.
struct FileExtent {
    u64 first;
    u64 count;
};

typedef TList<FileExtent> FileExtentList;
