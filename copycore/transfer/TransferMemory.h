#pragma once
#include "platform/system/PMem.h"

// Transfer memory of size bytes, or of half, a quarter, ... of it when the
// platform refuses; null when not even one byte can be had.
Ref<PMem> allocatePMemHalving(u32 size);

// The bytes [start, start + size) of base, addressed from start; a device
// given the window as its shared buffer counts its offsets from there. The
// window is cut at base's end, so that no device reaches past it. Null when
// start lies at or beyond the end.
Ref<PMem> createPMemWindow(const Ref<PMem>& base, u32 start, u32 size);
