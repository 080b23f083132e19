/*
 * Forwards the ext detection step and the ext registry probe to EXT2FileSystem.
 */
#include "ProbeExt.h"
#include "ext/EXT2FileSystem.h"

Ref<FSAnalyzer> createExtAnalyzer(const Ref<BlockDev>& volume) { return EXT2FileSystem::create(volume); }

bool probeExt(const u8* data, u32 bytes, FSProbeInfo* out) { return EXT2FileSystem::probe(data, bytes, out); }
