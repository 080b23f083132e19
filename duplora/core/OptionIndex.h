#pragma once
#include "platform/system/Types.h"

// The indexes of the option store, by meaning. The numbers are fixed: the
// window set-up, the command line and the copy worker all use them.
namespace Opt {
enum Index : u32 {
    BriskCopy = 0,
    GentleRead = 1,
    Verify = 2,
    Interpartitions = 3,  // copy the areas between and behind the partitions
    CachedMem = 4,
    SharedMem = 5,
    Animation = 6,
    Vss = 7,            // hosted: a shadow copy may stand in for the source
    VolumesUsable = 8,  // hosted: try the shadow copy before locking
    SrcIrq = 9,
    SrcDma = 10,
    SrcReadAhead = 11,
    SrcWriteCache = 12,
    SrcMultiSector = 13,
    SrcSingleSectorPio = 14,
    SrcCooldown = 15,
    SrcArea = 16,  // the source is restricted to SrcAreaStart..SrcAreaEnd
    SrcAreaStart = 17,
    SrcAreaEnd = 18,
    DstIrq = 19,
    DstDma = 20,
    DstReadAhead = 21,
    DstWriteCache = 22,
    DstMultiSector = 23,
    DstSingleSectorPio = 24,
    DstCooldown = 25,
    DstArea = 26,  // every target is restricted to DstAreaStart..DstAreaEnd
    DstAreaStart = 27,
    DstAreaEnd = 28,
    Preset29 = 29,  // written 256 by the presets; nothing reads it
    LeanCopy = 30,
    SkipUnused = 31,  // image backup: skip unused sectors
    ErrorThresholdActive = 33,
    ErrorThresholdValue = 34,
    CreatePartitionTable = 35,
    BackupTempFiles = 36,
    SrcType = 37,   // a CopyEndType
    DstType = 38,   // a CopyEndType
    SrcDrive = 39,  // drive-list index
    DstDrive = 40,  // list
    SrcPart = 41,   // partition number; not set or -1: the whole drive
    DstPart = 42,   // list
    SrcPhysDrive = 43,
    DstPhysDrive = 44,  // list
    SrcImageName = 45,
    DstImageName = 46,
    SrcLetter = 47,
    DstLetter = 48,  // list
    SrcImageElement = 49,
    RawImage = 50,
    Align1MiB = 51,  // align new partitions to 1 MiB
    Compression = 52,
    Defragment = 53,
    TimeStamp = 54,   // command line: a time stamp in the image name
    ResizeInfo = 55,  // image backup: store resize information, with ResizeInfoToo
    ResizeInfoToo = 56,
};
}  // namespace Opt

// What the source (Opt::SrcType) or the targets (Opt::DstType) of a copy are.
// The numbers are fixed: the store, the command line and the screens share them.
enum CopyEndType : u32 {
    DRIVE_TYPE = 1,
    PARTITION_TYPE = 2,  // a partition, or a volume of the host
    IMAGE_TYPE = 3,
};
