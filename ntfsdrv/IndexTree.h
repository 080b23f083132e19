#pragma once
#include <map>
#include <set>
#include <vector>
#include "AttrStream.h"
#include "FileRecord.h"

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
    // The name as it lies on disk, for ordering.
    std::vector<u16> units;

    bool isDirectory() const { return flags & 0x10000000u; }
};

// A directory's "$I30" index: a B+ tree whose root lies in $INDEX_ROOT and whose
// further nodes are INDX blocks of $INDEX_ALLOCATION.
class IndexTree : public virtual Object {
public:
    // Null when the root is damaged; allocation may be null for a small index.
    static Ref<IndexTree> create(const AttrView& root, const Ref<AttrStream>& allocation,
                                 const VolumeContext& context);

    // The entry whose name equals the given one (ignoring case).
    bool lookup(const Ref<String>& name, IndexEntryInfo& out);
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
