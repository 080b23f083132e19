#pragma once
#include "copycore/log/Logger.h"
#include "platform/system/Stream.h"
#include "platform/textio/StdIO.h"

// Fuzz targets run millions of inputs: the engine's log and the program's
// standard output go to memory, once, so that refusals cost no terminal time.
inline void quietLogs() {
    static bool done = false;
    if (done) return;
    done = true;
    setLogOutput(0, MemOutStrm::create());
    setLogLevel(0);
    StdIO::setOut(MemOutStrm::create());
}
