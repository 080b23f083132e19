#pragma once
#include <vector>
#include "NTDirectory.h"
#include "NTFile.h"

// One open (or once opened) item.
struct HandleEntry {
    // The entry's position and its generation, so that a handle of an item
    // whose entry went to another one reaches nothing.
    u32 handle = 0;
    u32 generation = 0;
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
// when the table is full. A reused entry takes a new generation and with it
// a new handle (its position plus 1000 times the generation); the handles
// of its former item then fail.
class HandleTable {
public:
    static constexpr u32 FIRST_HANDLE = 101;
    static constexpr u32 MAX_ENTRIES = 1000;
    // Handles stay below 0xF0000000, clear of the volume handle; an entry
    // whose generations are used up is not reused.
    static constexpr u32 LAST_GENERATION = (0xF0000000u - FIRST_HANDLE) / MAX_ENTRIES - 1;

    // Registers a new entry (Algorithms of the path open); 0 when every entry is in use.
    u32 registerEntry(const HandleEntry& e);
    // Null when the handle is not in the table.
    HandleEntry* find(u32 handle);
    // The first entry with that record; null when none.
    HandleEntry* findRecord(u32 record);
    u64 nextTick() { return tick++; }
    u32 size() const { return u32(entries.size()); }
    // The entry at a position of the table, whatever its generation.
    HandleEntry* at(u32 index) { return index < entries.size() ? &entries[index] : nullptr; }
    // The record's item is gone: its entries take a new generation and are
    // free for reuse, so that their handles fail.
    void retire(u32 record);

private:
    // Gives the entry the next generation; false when none is left.
    bool renew(HandleEntry& x, u32 index);

    std::vector<HandleEntry> entries;
    u32 nextHandle = FIRST_HANDLE;
    u64 tick = 0;
};
