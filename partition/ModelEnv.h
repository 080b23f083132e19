#pragma once
// What the two builds of the disk model ask of their surroundings.
#include "platform/system/String.h"
#include "platform/system/Sys.h"
#ifndef DUPLORA_COPYCORE_BUILD
#include "duplora/core/Hosted.h"
#include "duplora/core/TextTable.h"
#endif

namespace diskmodel {

inline bool hosted() {
#ifdef DUPLORA_COPYCORE_BUILD
    return Sys::info(Sys::INFO_HOSTED) != 0;
#else
    return isHostedOnWindows();
#endif
}

// The source name in the model's trace lines.
inline const char* traceSource() {
#ifdef DUPLORA_COPYCORE_BUILD
    return ".\\partition\\app.partition";
#else
    return ".\\app.partition";
#endif
}

#ifndef DUPLORA_COPYCORE_BUILD
inline Ref<String> text(u32 id) { return TextTable::program()->get(id); }
#endif

// Sector buffers hold at least one 512-byte table sector, whatever the device says.
constexpr u32 MIN_SECTOR_BUFFER = 512;
// Larger block sizes than this are not believed; such a drive reads no tables.
constexpr u32 MAX_BLOCK_SIZE = 0x10000;

}  // namespace diskmodel
