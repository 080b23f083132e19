#pragma once
#include "copycore/mbrhelper/MbrHelper.h"

// Fills the Large, LBA and User geometries (1 to 3) of the record from its
// Normal one (0): Large halves the cylinders while doubling the heads up to
// 128; LBA and User take 255 heads and 63 sectors over the same total.
void computeGeometries(MbrHelperOptions& options);
