/*
 * Hands out handles from which an entry's position can be computed without a search. Registering
 * looks for the record among the entries first, then appends, and in a full table takes over the
 * idle entry with the lowest stamp. Entries are never erased from the vector, so positions hold,
 * and passing an entry to another item renews its handle.
 */
#include "HandleTable.h"

// Leaves handle, generation, stamp and the use counts alone: a match keeps them, while reuse and
// retirement reset them separately.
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

bool HandleTable::renew(HandleEntry& x, u32 index) {
    if (x.generation >= LAST_GENERATION) return false;
    x.generation++;
    // Position 5 has handle 106 in generation 0 and 1106 in generation 1.
    x.handle = FIRST_HANDLE + index + x.generation * MAX_ENTRIES;
    return true;
}

u32 HandleTable::registerEntry(const HandleEntry& e) {
    // The same path names the same item only while it names the same record:
    // another item may have taken the path since.
    for (HandleEntry& x : entries)
        if (x.path && e.path && x.record == e.record && x.path->equals(e.path)) {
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
        n.generation = 0;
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
        if (!x.inUse() && x.generation < LAST_GENERATION && (!oldest || x.stamp < oldest->stamp)) oldest = &x;
    if (!oldest || !renew(*oldest, u32(oldest - entries.data()))) return 0;
    takeValues(*oldest, e);
    oldest->writeMark = false;
    oldest->openCount = 0;
    oldest->stamp = tick++;
    return oldest->handle;
}

HandleEntry* HandleTable::find(u32 handle) {
    if (handle < FIRST_HANDLE) return nullptr;
    // Both 106 and 1106 lead to position 5; comparing the whole handle then refuses the one of
    // another generation.
    u32 index = (handle - FIRST_HANDLE) % MAX_ENTRIES;
    if (index >= entries.size() || entries[index].handle != handle) return nullptr;
    return &entries[index];
}

HandleEntry* HandleTable::findRecord(u32 record) {
    for (HandleEntry& x : entries)
        if (x.record == record) return &x;
    return nullptr;
}

void HandleTable::retire(u32 record) {
    for (u32 i = 0; i < entries.size(); i++) {
        HandleEntry& x = entries[i];
        if (x.record != record) continue;
        // With no generation left the entry goes out of use for good.
        if (!renew(x, i)) x.handle = 0;
        takeValues(x, HandleEntry());
        x.writeMark = false;
        x.openCount = 0;
        x.stamp = tick++;
    }
}
