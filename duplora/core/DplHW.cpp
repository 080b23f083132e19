#include "DplHW.h"
#include <mutex>

namespace {
std::mutex hwLock;
struct DriveState {
    Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
    u32 physCount = 0;
    u32 logCount = 0;
};
DriveState& state() {
    static DriveState s;
    return s;
}
// A snapshot, so that callers never hold the lock while they ask a drive.
Ref<TList<Ref<Disk>>> drives(u32* physCount = nullptr, u32* logCount = nullptr) {
    std::lock_guard<std::mutex> g(hwLock);
    if (physCount) *physCount = state().physCount;
    if (logCount) *logCount = state().logCount;
    return state().list;
}
}

void DplHW::setDrives(const Ref<TList<Ref<Disk>>>& list, u32 physDiskCount, u32 logDiskCount) {
    std::lock_guard<std::mutex> g(hwLock);
    state().list = list ? list : TList<Ref<Disk>>::create();
    state().physCount = physDiskCount;
    state().logCount = logDiskCount;
}

u32 DplHW::driveCount() { return drives()->size(); }

Ref<Disk> DplHW::driveAt(u32 index) {
    Ref<TList<Ref<Disk>>> list = drives();
    return index < list->size() ? list->get(index) : nullptr;
}

u32 DplHW::getW32physDiskCount() {
    u32 phys = 0;
    drives(&phys);
    return phys;
}

u32 DplHW::getW32logDiskCount() {
    u32 log = 0;
    drives(nullptr, &log);
    return log;
}

Ref<Disk> DplHW::w32logDiskAt(u32 i) {
    u32 phys = 0, log = 0;
    Ref<TList<Ref<Disk>>> list = drives(&phys, &log);
    if (i >= log) return nullptr;
    u64 at = u64(phys) + i;
    return at < list->size() ? list->get(u32(at)) : nullptr;
}

Ref<Disk> DplHW::physDriveByWindowsNr(u32 n) {
    Ref<TList<Ref<Disk>>> list = drives();
    for (const Ref<Disk>& d : *list)
        if (d && !d->w32IsLogical() && d->w32GetWindowsDriveNr() == n) return d;
    return nullptr;
}
