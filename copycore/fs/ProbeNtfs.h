#pragma once
#include "FSAnalyzer.h"

// The NTFS step of detection: an analyser when the volume holds NTFS, else null.
Ref<FSAnalyzer> createNtfsAnalyzer(const Ref<BlockDev>& volume);
// The NTFS registry probe over a volume's first bytes.
bool probeNtfs(const u8* data, u32 bytes, FSProbeInfo* out);
