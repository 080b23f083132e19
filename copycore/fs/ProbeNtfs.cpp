/*
 * Forwards the NTFS detection step and the NTFS registry probe to NTFSAnalyzer.
 */
#include "ProbeNtfs.h"
#include "ntfs/NTFSAnalyzer.h"

Ref<FSAnalyzer> createNtfsAnalyzer(const Ref<BlockDev>& volume) { return NTFSAnalyzer::create(volume); }

bool probeNtfs(const u8* data, u32 bytes, FSProbeInfo* out) { return NTFSAnalyzer::probe(data, bytes, out); }
