#pragma once
#include <map>
#include <set>
#include <vector>
#include "AttrStream.h"
#include "BitmapAttr.h"
#include "FileRecord.h"
#include "NameCodec.h"

// One entry of a "$I30" index in memory.
struct IndexEntryInfo {
    Ref<String> name;
    u64 modificationTime = 0, mftChangeTime = 0, accessTime = 0, creationTime = 0;
    u64 dataSize = 0, allocatedSize = 0;
    u32 flags = 0;
    u32 reparse = 0;
    u32 record = 0;
    u32 parentRecord = 0;
    u16 sequence = 0, parentSequence = 0;
    u8 nameSpace = 0;
    // The name as it lies on disk; name is its string (null when no string
    // can carry it). Changes go by the units, taken from name when empty.
    NameUnits units;

    bool isDirectory() const { return flags & 0x10000000u; }
};

// Writes i as a $FILE_NAME value at v, as an index key and the attribute
// both hold it: the parent, times, sizes, flags, name space and the units
// (their count first). The reparse field at 0x3C is the caller's.
void putFileNameValue(u8* v, const IndexEntryInfo& i, const NameUnits& units);

// A directory's "$I30" index: a B+ tree whose root lies in $INDEX_ROOT and whose
// further nodes are INDX blocks of $INDEX_ALLOCATION.
class IndexTree : public virtual Object {
public:
    // Null when the root is damaged; allocation may be null for a small index.
    static Ref<IndexTree> create(const AttrView& root, const Ref<AttrStream>& allocation, const VolumeContext& context);

    // A new empty "$I30" root with the volume's index block size.
    static Ref<IndexTree> createEmpty(const VolumeContext& context, u16 rootId);

    // The record that gives attribute ids when the index becomes large.
    void setRecord(const Ref<FileRecord>& r) { rec = r; }
    void setBitmap(const Ref<BitmapAttr>& b) { bitmap = b; }
    // Inserts the entry; rootLimit is the largest $INDEX_ROOT attribute that
    // the record can hold. False, with nothing changed, on a duplicate name
    // or a failure.
    bool insert(const IndexEntryInfo& info, u32 rootLimit);
    // Removes the entry of exactly that name; false when it is not there.
    bool remove(const NameUnits& name, u32 rootLimit);
    // Overwrites the times and sizes of the entry of the info's name.
    bool updateEntry(const IndexEntryInfo& info);
    // The attributes to put back into the record.
    std::vector<u8> rootAttribute() const;
    Ref<AttrStream> allocationStream() const { return allocation; }
    Ref<AttrStream> bitmapStream() const { return bitmap ? bitmap->attrStream() : nullptr; }
    // Writes the changed blocks; false when a write failed.
    bool flushBlocks();
    // The changes since the last commit are kept, or undone.
    void commit();
    void rollback();

    // The entry of the name; else the one item whose name differs from it
    // only in case (several such items: none).
    bool lookup(const Ref<String>& name, IndexEntryInfo& out);
    // True when some entry's name equals the name but for case: a new name
    // must not.
    bool holdsIgnoringCase(const Ref<String>& name);
    // Entries listed: records from 24 up, without DOS-only names, in tree order.
    u64 entryCount();
    bool entryAt(u64 i, IndexEntryInfo& out);
    u32 blockSize() const { return indexBlockSize; }
    u32 vcnUnit() const { return unit; }
    // Byte offset of a block in $INDEX_ALLOCATION.
    u64 blockOffset(u64 vcn) const { return vcn * unit; }

private:
    // A node: its bytes and where its entries lie.
    struct Node {
        const u8* base = nullptr;
        u32 start = 0, end = 0;
    };
    struct ENode {
        bool large = false;
        std::vector<std::vector<u8>> keys;  // entries without sub-node pointers
        std::vector<u64> child;             // keys + 1 when large
    };
    bool parseNode(const Node& n, ENode& out) const;
    std::vector<u8> serialize(const ENode& n) const;
    u32 nodeSize(const ENode& n) const;
    bool loadENode(u64 vcn, ENode& out);
    void storeRoot(const ENode& n);
    void storeBlock(u64 vcn, const ENode& n);
    u32 blockEntriesOffset() const;
    u32 blockCapacity() const { return indexBlockSize - blockEntriesOffset(); }
    bool ensureLarge();
    bool allocBlock(u64& vcn);
    void freeBlock(u64 vcn);
    // The index of the first key of node that units do not collate after;
    // equal: they collate the same as that key.
    u32 keyPosition(const ENode& node, const std::vector<u16>& units, bool* equal) const;
    bool insRec(ENode& node, const std::vector<u8>& key, u32 depth);
    bool splitChild(ENode& node, u32 i, ENode& child);
    // Divides n by bytes at a middle key: each half then holds at most half
    // of n and one entry. Answers the middle key's index.
    u32 divide(const ENode& n, ENode& left, ENode& right) const;
    bool insertRaw(const std::vector<u8>& key, u32 rootLimit);
    bool lowerRoot(ENode& r, u32 maxEntries);
    bool remRec(ENode& node, const std::vector<u16>& units, u32 depth, bool& found);
    bool takeMax(ENode& node, u32 depth, std::vector<u8>& out);
    void fixChild(ENode& parent, u32 idx, ENode& child);
    bool patchRec(ENode& node, const std::vector<u16>& units, const IndexEntryInfo& info, u32 depth, bool& changed);
    void beginChange();

    std::vector<u8> rootHead;
    Ref<BitmapAttr> bitmap;
    Ref<FileRecord> rec;
    std::set<u64> dirty;
    std::vector<std::vector<u8>> pending;
    bool failed = false;
    // Undo state of a change.
    std::vector<u8> savedRoot;
    std::map<u64, std::vector<u8>> savedBlocks;
    std::set<u64> savedDirty;
    Ref<AttrStream> savedAllocation;
    Ref<BitmapAttr> savedBitmap;

    struct Entry {
        u32 flags = 0;
        bool hasKey = false;
        u64 subnode = ~u64(0);
        IndexEntryInfo info;
    };
    IndexTree() = default;
    bool rootNode(Node& node) const;
    const std::vector<u8>* loadBlock(u64 vcn);
    bool blockNode(u64 vcn, Node& node);
    // The node's entries in order; false when the node is damaged.
    bool entries(const Node& node, std::vector<Entry>& out) const;
    void gatherEqual(const Node& node, const NameUnits& wanted, u32 depth, std::set<u64>& seen,
                     std::vector<IndexEntryInfo>& out);
    bool listNode(const Node& node, u32 depth, std::set<u64>& seen, std::vector<IndexEntryInfo>& out);
    void buildListing();

    VolumeContext context;
    std::vector<u8> root;
    Ref<AttrStream> allocation;
    u32 indexBlockSize = 0;
    u32 unit = 0;
    std::map<u64, std::vector<u8>> blocks;
    bool listed = false;
    std::vector<IndexEntryInfo> listing;
};
