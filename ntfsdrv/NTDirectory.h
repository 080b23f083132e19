#pragma once
#include "IndexTree.h"
#include "MFTLoader.h"
#include "platform/filesvc/FileSys.h"

// What a directory lookup finds; the empty name when nothing. The name is the
// entry's own, which may differ in case from the one looked up.
struct LookupResult {
    u32 kind = 0;
    Ref<String> name;
    NameUnits units;
    u64 size = 0;
    u32 parentRecord = 0;
    u32 record = 0;
    u64 creationTime = 0, accessTime = 0, modificationTime = 0;

    bool found() const { return name && !name->isEmpty(); }
};

// One directory of the volume: its record, its "$I30" index and its
// $STANDARD_INFORMATION.
class NTDirectory : public virtual Object {
public:
    // A directory whose record cannot be read or holds no index finds nothing.
    static Ref<NTDirectory> open(u32 record, const Ref<DevAdapter>& device, const Ref<MFTLoader>& loader);

    // A new empty directory, saved; null when no record can be had.
    static Ref<NTDirectory> createNew(const Ref<DevAdapter>& device, const Ref<MFTLoader>& loader);

    Ref<IndexTree> indexTree() const { return index; }
    // The largest $INDEX_ROOT the record can hold now.
    u32 rootLimit() const;
    // Puts the index attributes into the record; false when it has no room.
    bool putIndex();
    // Writes the changed index blocks and saves the record.
    bool saveIndex();

    LookupResult lookup(const Ref<String>& name);
    u32 entryCount();
    // Null when the index has no entry at that position.
    Ref<ItemInfo> entryAt(u32 index);
    u32 recordNumber() const { return record; }
    Ref<FileRecord> fileRecord() const { return rec; }
    // Times of $STANDARD_INFORMATION (creation, modification, access); 0 without it.
    void standardTimes(u64& created, u64& modified, u64& accessed) const;

private:
    NTDirectory() = default;

    u32 record = 0;
    Ref<DevAdapter> device;
    Ref<MFTLoader> loader;
    Ref<IndexTree> index;
    Ref<FileRecord> rec;
    std::vector<u8> stdInfo;
};

// Builds the item information of an index entry.
Ref<ItemInfo> itemFromEntry(const IndexEntryInfo& e);
