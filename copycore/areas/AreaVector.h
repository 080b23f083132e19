#pragma once
#include <vector>
#include "copycore/areas/BlockArea.h"
#include "copycore/areas/FileExtent.h"

// A plain growable vector of areas, owned by whoever builds it.
class AreaVector {
public:
    AreaVector() = default;

    u32 size() const { return u32(items.size()); }
    bool empty() const { return items.empty(); }
    void add(const BlockArea& area) { items.push_back(area); }
    void clear() { items.clear(); }
    // The area at i; the none value for an index past the end.
    BlockArea get(u32 i) const { return i < items.size() ? items[i] : BlockArea::none(); }
    const std::vector<BlockArea>& areas() const { return items; }
    std::vector<BlockArea>::const_iterator begin() const { return items.begin(); }
    std::vector<BlockArea>::const_iterator end() const { return items.end(); }

    // Sorts by first, then last, and merges areas that overlap or touch:
    // afterwards at least one free block lies between consecutive areas.
    void normalize();
    // Appends {first, first + count - 1} per extent and normalises. Extents of
    // no blocks are skipped; one that runs past the last block number ends there.
    void appendExtents(const Ref<FileExtentList>& extents);
    // The sum of the areas' lengths.
    u64 totalLength() const;

private:
    std::vector<BlockArea> items;
};

bool operator<(const BlockArea& a, const BlockArea& b);
