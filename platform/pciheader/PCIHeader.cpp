/*
 * Takes a snapshot of a function's identity, class and header type, adding base address registers
 * and interrupt bytes only for type 0.
 */
#include "PCIHeader.h"

Ref<PCIHeader> PCIHeader::create(const Ref<PCISpace>& function) {
    if (!function) return nullptr;
    Ref<PCIHeader> h(new PCIHeader());
    h->ids = function->read32(0);
    h->klass = function->read32(0x08) >> 8;
    h->type = function->read8(0x0E);
    // Bit 7 only marks a multi-function device, so 0x80 counts as type 0 too.
    if ((h->type & 0x7F) == 0) {
        Ref<PCIType0Header> v(new PCIType0Header());
        for (u32 i = 0; i < 6; ++i) v->bars[i] = function->read32(0x10 + 4 * i);
        v->line = function->read8(0x3C);
        v->pin = function->read8(0x3D);
        h->view = v;
    }
    return h;
}
