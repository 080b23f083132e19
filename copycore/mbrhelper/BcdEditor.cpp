// The boot configuration store of one volume.
#include "copycore/log/Logger.h"
#include "copycore/mbrhelper/BcdCells.h"
#include "copycore/mbrhelper/WindowsEditors.h"

namespace {
// Loads /Boot/BCD whole into memory, lets patchBcd change it there as often as needed, and writes
// it back once in commit. The constructor drops the file when its size or a read is not as
// expected, and the later calls then have nothing to work on. Until commit the volume keeps the
// old store.
constexpr u32 BCD_MAX_BYTES = 0x80000;
}

BcdEditor::BcdEditor(const Ref<FileAccessorFactory>& factory, u32 oldSignature, u32 newSignature)
    : oldSignature(oldSignature), newSignature(newSignature) {
    file = factory ? factory->openFile(String::create("/Boot/BCD"), 1) : nullptr;
    if (!file) return;
    logAt(LOG_INFO)->str("Adjusting BCD").endl();
    logAt(LOG_INFO)->str("Old DiskID: ").hex().num(oldSignature).dec().endl();
    logAt(LOG_INFO)->str("New DiskID: ").hex().num(newSignature).dec().endl();
    u64 size = file->size();
    // The limit itself is refused: 0x7FFFF bytes is the largest store taken, which also keeps the
    // casts to u32 below exact.
    if (size == 0 || size >= BCD_MAX_BYTES) {
        file = nullptr;
        return;
    }
    contents.assign(size_t(size), 0);
    if (file->seek(0) != 0 || file->read(contents.data(), u32(size)) != u32(size)) {
        contents.clear();
        file = nullptr;
    }
}

void BcdEditor::patchBcd(u64 oldOffset, u64 newOffset) {
    if (!loaded()) return;
    logAt(LOG_INFO)->str("Old offset: ").hex().num(oldOffset).dec().endl();
    logAt(LOG_INFO)->str("New offset: ").hex().num(newOffset).dec().endl();
    if (scanBcdCells(contents.data(), u32(contents.size()), oldSignature, newSignature, oldOffset, newOffset))
        changed = true;
}

bool BcdEditor::commit() {
    bool ok = true;
    if (loaded() && changed) {
        logAt(LOG_INFO)->str("Comitting BCD file").endl();
        u32 n = u32(contents.size());
        ok = file->seek(0) == 0 && file->write(contents.data(), n) == n && file->size() == n;
        if (!ok) logAt(LOG_ERROR)->str("BCD file not written").endl();
    }
    // Both are released even after a failed write, so the same object cannot try again.
    contents.clear();
    file = nullptr;
    return ok;
}
