#pragma once
// What the disk model asks of its surroundings: the platform, and the host
// the application installs (see ModelHost.h).
#include "ModelHost.h"
#include "platform/system/String.h"
#include "platform/system/Sys.h"

namespace diskmodel {

inline bool hosted() { return Sys::info(Sys::INFO_HOSTED) != 0; }

// Null in the copy engine, which lists drives as they are.
inline Ref<ModelHost> host() { return ModelHost::installed(); }

// The hosted drive information is the application's: the engine reads a
// hosted drive as it is.
inline bool hostedFacts() { return hosted() && host(); }

// The source name in the model's trace lines: the application names the
// model's file as its own, the engine by its folder.
inline const char* traceSource() { return host() ? ".\\app.partition" : ".\\partition\\app.partition"; }

// The host's text of that id; empty without a host.
inline Ref<String> text(u32 id) {
    Ref<ModelHost> h = host();
    Ref<String> t = h ? h->text(id) : nullptr;
    return t ? t : String::create("");
}

// Sector buffers hold at least one 512-byte table sector, whatever the device says.
constexpr u32 MIN_SECTOR_BUFFER = 512;
// Larger block sizes than this are not believed; such a drive reads no tables.
constexpr u32 MAX_BLOCK_SIZE = 0x10000;

}  // namespace diskmodel
