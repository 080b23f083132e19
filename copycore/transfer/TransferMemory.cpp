/*
 * Gets transfer memory in shrinking sizes and cuts bounded windows from it.
 */
#include "TransferMemory.h"

Ref<PMem> allocatePMemHalving(u32 size) {
    while (size != 0) {
        Ref<PMem> m = PMem::create(size);
        if (m) return m;
        // Halving 1 gives 0, which ends the loop.
        size /= 2;
    }
    return nullptr;
}

Ref<PMem> createPMemWindow(const Ref<PMem>& base, u32 start, u32 size) {
    if (!base || start >= base->size()) return nullptr;
    u64 room = base->size() - start;
    return PMem::createWindow(base, start, size < room ? size : room);
}
