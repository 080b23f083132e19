#pragma once
#include <vector>
#include "AttrArea.h"
#include "RunList.h"
#include "platform/system/Mem.h"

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

    // A new resident attribute of the type with that name ("" unnamed) and an
    // empty value.
    static Ref<AttrStream> createNew(u32 type, const char* name, const VolumeContext& context);

    // Bytes written; a write ends at the data size (never grows the data).
    // Clusters are given to sparse parts that it covers; bytes between the
    // initialized size and the write are zeroed first.
    u64 write(u64 offset, u64 length, const u8* source);
    // Grows or cuts the value; added bytes read as zeros. Turns a resident value
    // that grows out of its record non-resident. The size reached.
    u64 setSize(u64 size, bool forMft);
    bool makeNonResident();
    void setId(u16 id);
    void setBitmap(const Ref<ClusterBitmap>& b);
    // Undo points over the attribute copy and its clusters (see RunList).
    void begin();
    void commit();
    void rollback();

    bool isResident() const { return resident; }
    bool isCompressed() const { return runs && runs->isCompressed(); }
    bool isSparse() const;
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
    // The header of the attribute copy.
    AttributeHeader header() const;
    u64 readPlain(u64 offset, u64 length, u8* destination);
    u64 readCompressed(u64 offset, u64 length, u8* destination);
    u64 writePlain(u64 offset, u64 length, const u8* source);
    u64 writeCompressed(u64 offset, u64 length, const u8* source);
    bool zeroRange(u64 from, u64 to);
    // Puts the run list back into the attribute copy and its sizes.
    void encodeRuns();
    void setSizes(u64 data, u64 initialized);

    VolumeContext context;
    std::vector<u8> copy;
    bool resident = true;
    u64 lastVcn = 0;
    Ref<RunList> runs;
    std::vector<u8> savedCopy;
    bool savedResident = true;
    u64 savedLastVcn = 0;
    Ref<RunList> savedRuns;
};
