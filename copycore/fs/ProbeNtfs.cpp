#include "ProbeNtfs.h"
#include "copycore/log/Logger.h"

// Until the NTFS analyser is here, no volume is taken for NTFS.
Ref<FSAnalyzer> createNtfsAnalyzer(const Ref<BlockDev>&) {
    logAt(LOG_TRACE)->str("NTFS analyser not available").endl();
    return nullptr;
}

bool probeNtfs(const u8*, u32, FSProbeInfo*) { return false; }
