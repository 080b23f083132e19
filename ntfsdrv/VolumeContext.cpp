/*
 * Defines the context's defaulted members, which create, copy and release its Refs to both
 * classes.
 */
#include "VolumeContext.h"
#include "ClusterBitmap.h"
#include "UpcaseTable.h"

VolumeContext::VolumeContext() = default;
VolumeContext::VolumeContext(const VolumeContext& other) = default;
VolumeContext& VolumeContext::operator=(const VolumeContext& other) = default;
VolumeContext::~VolumeContext() = default;
