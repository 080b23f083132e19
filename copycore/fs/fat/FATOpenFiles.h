#pragma once
#include <unordered_map>
#include "FATStream.h"

// Streams handed out by a volume, so that a file opened again is served by the
// stream already open.
struct FATOpenFiles {
    std::unordered_map<u64, WeakRef<FATStream>> streams;
};
