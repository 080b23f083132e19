#pragma once
#include "FSAnalyzer.h"

// The ext2/3/4 step of detection: an analyser when the volume holds ext, else null.
Ref<FSAnalyzer> createExtAnalyzer(const Ref<BlockDev>& volume);
// The ext registry probe over a volume's first bytes.
bool probeExt(const u8* data, u32 bytes, FSProbeInfo* out);
