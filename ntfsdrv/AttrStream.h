#pragma once
#include <vector>
#include "AttrArea.h"
#include "RunList.h"

// Byte access to an attribute's value, resident or non-resident, compressed
// or not, over a private copy of the attribute's bytes.
class AttrStream : public virtual Object {
public:
    // Null when the attribute is damaged (its mapping pairs, its sizes).
    static Ref<AttrStream> create(const AttrView& attribute, const VolumeContext& context);

    // Bytes read into the destination. Resident values end at the value's end;
    // non-resident data at the end of its clusters, and bytes at or beyond the
    // initialized size read as zeros.
    u64 read(u64 offset, u64 length, u8* destination);
    // Adds a further extent of the same attribute (from an attribute list);
    // false when it does not start where the clusters end or is damaged.
    bool appendExtent(const AttrView& extent);

    bool isResident() const { return resident; }
    u64 dataSize() const;
    u64 allocatedSize() const;
    u64 initializedSize() const;
    // Clusters the runs cover, in bytes: where non-resident reads end.
    u64 readableSize() const;
    // The vcn behind the last cluster of the extents taken so far.
    u64 nextVcn() const { return resident ? 0 : lastVcn + 1; }
    const std::vector<u8>& attribute() const { return copy; }
    Ref<RunList> runList() const { return runs; }
    const u8* value() const;
    u32 valueLength() const;

private:
    AttrStream() = default;
    u64 readPlain(u64 offset, u64 length, u8* destination);
    u64 readCompressed(u64 offset, u64 length, u8* destination);

    VolumeContext context;
    std::vector<u8> copy;
    bool resident = true;
    u64 lastVcn = 0;
    Ref<RunList> runs;
};
