/*
 * Turns register accesses by offset into requests over the hardware link. VMem::map builds a
 * window only after the link has granted the range, and accesses reach the link only until
 * VMem::free or the destructor unmaps it.
 */
#include "RegWindow.h"
#include "PMem.h"
#include "hwlink/HwLink.h"

using namespace hwlink;

Ref<RegWindow> VMem::map(u32 phys, u32 size, bool, bool) {
    HwLink* link = HwLink::get();
    if (!link || phys == 0 || size == 0) return nullptr;
    if (link->simple(OP_MMIO_MAP, phys, size) != STATUS_OK) return nullptr;
    Ref<RegWindow> w(new RegWindow());
    w->phys = phys;
    w->length = size;
    w->mapped = true;
    return w;
}

void VMem::free(const Ref<RegWindow>& window, u32) {
    if (window) window->unmap();
}

void RegWindow::unmap() {
    if (!mapped) return;
    // Cleared before the request goes out, so that the destructor after an explicit free sends no
    // second unmap.
    mapped = false;
    if (HwLink* link = HwLink::get()) link->simple(OP_MMIO_UNMAP, phys);
}

RegWindow::~RegWindow() { unmap(); }

u64 RegWindow::read(u32 offset, u32 width) {
    u64 all = allOnes(width);
    HwLink* link = HwLink::get();
    // The subtraction runs only once offset <= length holds, so it cannot wrap: with length 16,
    // offset 12 and width 4 pass, while offset 16 leaves 0 bytes and is refused.
    if (!mapped || !link || offset % width || offset > length || width > length - offset) return all;
    u64 v = 0;
    return link->simple(OP_MMIO_READ, u64(phys) + offset, 0, width, 0, &v) == STATUS_OK ? v : all;
}

void RegWindow::write(u32 offset, u32 width, u64 value) {
    HwLink* link = HwLink::get();
    if (!mapped || !link || offset % width || offset > length || width > length - offset) return;
    link->simple(OP_MMIO_WRITE, u64(phys) + offset, 0, width, value);
}
