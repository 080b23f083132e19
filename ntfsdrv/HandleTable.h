#pragma once
#include <vector>
#include "NTDirectory.h"
#include "NTFile.h"

// One open (or once opened) item.
struct HandleEntry {
    u32 handle = 0;
    u32 kind = 0;
    Ref<String> name;
    Ref<String> path;
    u64 size = 0;
    u32 parentRecord = 0;
    u32 record = 0;
    Ref<NTDirectory> directory;
    Ref<NTFile> file;
    u64 stamp = 0;
    bool writeMark = false;
    u32 openCount = 0;

    bool inUse() const { return writeMark || openCount > 0; }
};

// The handles of a mounted volume: 101 upward, at most 1000 entries; a
// closed entry stays as a cache and is reused, least recently closed first,
// when the table is full.
class HandleTable {
public:
    static constexpr u32 FIRST_HANDLE = 101;
    static constexpr u32 MAX_ENTRIES = 1000;

    // Registers a new entry (Algorithms of the path open); 0 when every entry is in use.
    u32 registerEntry(const HandleEntry& e);
    // Null when the handle is not in the table.
    HandleEntry* find(u32 handle);
    // The first entry with that record; null when none.
    HandleEntry* findRecord(u32 record);
    u64 nextTick() { return tick++; }
    u32 size() const { return u32(entries.size()); }

private:
    std::vector<HandleEntry> entries;
    u32 nextHandle = FIRST_HANDLE;
    u64 tick = 0;
};
