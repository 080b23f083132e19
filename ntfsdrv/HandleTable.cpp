#include "HandleTable.h"

static void takeValues(HandleEntry& to, const HandleEntry& from) {
    to.kind = from.kind;
    to.name = from.name;
    to.path = from.path;
    to.size = from.size;
    to.parentRecord = from.parentRecord;
    to.record = from.record;
    to.directory = nullptr;
    to.file = nullptr;
}

u32 HandleTable::registerEntry(const HandleEntry& e) {
    for (HandleEntry& x : entries)
        if (x.path && e.path && x.path->equals(e.path)) {
            takeValues(x, e);
            return x.handle;
        }
    for (HandleEntry& x : entries)
        if (x.record == e.record) {
            takeValues(x, e);
            return x.handle;
        }
    if (entries.size() < MAX_ENTRIES) {
        HandleEntry n = e;
        n.handle = nextHandle++;
        n.writeMark = false;
        n.openCount = 0;
        n.directory = nullptr;
        n.file = nullptr;
        n.stamp = tick++;
        entries.push_back(n);
        return n.handle;
    }
    HandleEntry* oldest = nullptr;
    for (HandleEntry& x : entries)
        if (!x.inUse() && (!oldest || x.stamp < oldest->stamp)) oldest = &x;
    if (!oldest) return 0;
    takeValues(*oldest, e);
    oldest->writeMark = false;
    oldest->openCount = 0;
    oldest->stamp = tick++;
    return oldest->handle;
}

HandleEntry* HandleTable::find(u32 handle) {
    if (handle < FIRST_HANDLE || handle - FIRST_HANDLE >= entries.size()) return nullptr;
    return &entries[handle - FIRST_HANDLE];
}

HandleEntry* HandleTable::findRecord(u32 record) {
    for (HandleEntry& x : entries)
        if (x.record == record) return &x;
    return nullptr;
}
