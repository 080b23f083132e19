#pragma once
#include "NTFSBootVolume.h"
#include "NTFSRunList.h"
#include "platform/system/Stream.h"

// A seekable byte stream over an attribute's value: inside the attribute when
// resident, over the clusters of a run list when not. The position stays in
// [0, size]; reads and writes stop early at a hole, past the last run or at a
// cluster that cannot be reached.
class NTFSAttributeStream : public InStrm, public OutStrm {
public:
    // Over clusters; size is the data size in bytes.
    static Ref<NTFSAttributeStream> create(const Ref<NTFSBootVolume>& volume, const NTFSRunList& runs, u64 size);
    // Over bytes held in memory; read-only.
    static Ref<NTFSAttributeStream> createResident(const u8* value, u32 length);

    virtual void seek(s64 offset, bool relative) = 0;
    virtual u64 position() = 0;
    virtual u64 size() = 0;
};
