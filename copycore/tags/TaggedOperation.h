#pragma once
#include "copycore/tags/TaggedObject.h"
#include "platform/blockdevsvc/BlockDev.h"

// How a running volume step reports its progress.
class ProgressCounter : public virtual Object {
public:
    virtual void setTotal(u32 total) = 0;
    virtual u32 getTotal() = 0;
    virtual void setDone(u32 done) = 0;
    virtual u32 getDone() = 0;
};

// A step run on a target volume after copying; progress may be null.
class VolumeOperation : public virtual Object {
public:
    virtual bool apply(const Ref<BlockDev>& volume, const Ref<ProgressCounter>& progress) = 0;
};

// Where a source sector goes: add delta; count sectors from the asked one
// share it (all ones: all to the end).
struct SectorShift {
    u64 delta;
    u64 count;
};

// A volume step stored as a tagged record, which also maps source sectors
// (counted from the start of the source volume) to their target shift.
class TaggedOperation : public TaggedObject, public VolumeOperation {
public:
    virtual SectorShift mapSector(u64 sector) = 0;
};
