#include "ProbeExt.h"
#include "copycore/log/Logger.h"

// Until the ext analyser is here, no volume is taken for ext.
Ref<FSAnalyzer> createExtAnalyzer(const Ref<BlockDev>&) {
    logAt(LOG_TRACE)->str("ext analyser not available").endl();
    return nullptr;
}

bool probeExt(const u8*, u32, FSProbeInfo*) { return false; }
