/*
 * Builds the forwarding wrapper, whose write permission is fixed at creation.
 */
#include "PassThroughBlockDev.h"

Ref<BlockDev> PassThroughBlockDev::create(const Ref<BlockDev>& inner, bool writable) {
    if (!inner) return nullptr;
    return Ref<BlockDev>(new PassThroughBlockDev(inner, writable));
}
