#pragma once
#include <vector>
#include "platform/system/Types.h"

// Attribute types.
enum AttrType : u32 {
    ATTR_STANDARD_INFORMATION = 0x10,
    ATTR_ATTRIBUTE_LIST = 0x20,
    ATTR_FILE_NAME = 0x30,
    ATTR_VOLUME_NAME = 0x60,
    ATTR_VOLUME_INFORMATION = 0x70,
    ATTR_DATA = 0x80,
    ATTR_INDEX_ROOT = 0x90,
    ATTR_INDEX_ALLOCATION = 0xA0,
    ATTR_BITMAP = 0xB0,
    ATTR_END = 0xFFFFFFFF,  // in the type field: no attribute follows in the record
};

// Attribute header flags.
static constexpr u16 ATTR_FLAG_COMPRESSED = 0x0001;
static constexpr u16 ATTR_FLAG_ENCRYPTED = 0x4000;
static constexpr u16 ATTR_FLAG_SPARSE = 0x8000;

// The header of one attribute of an MFT record (little-endian on disk): its
// type, length, name and flags, then either the value, which follows in the
// attribute (resident), or the mapping pairs of the value's clusters and the
// value's sizes (non-resident). An attribute whose runs do not fit one record
// has several of these, one per extent, each with its first and last vcn;
// only the first extent carries the sizes. The driver and the engine read
// and write attribute headers through these names.
struct AttributeHeader {
    // Field offsets of both forms.
    static constexpr u32 TYPE = 0x00;          // u32, an AttrType
    static constexpr u32 LENGTH = 0x04;        // u32, the attribute's bytes; a multiple of 8
    static constexpr u32 NON_RESIDENT = 0x08;  // u8, 0 for a resident attribute
    static constexpr u32 NAME_LENGTH = 0x09;   // u8, UTF-16 units of the name (0: unnamed)
    static constexpr u32 NAME_OFFSET = 0x0A;   // u16, from the header's start
    static constexpr u32 FLAGS = 0x0C;         // u16, ATTR_FLAG_*
    static constexpr u32 ID = 0x0E;            // u16, unique within the record
    static constexpr u32 COMMON_SIZE = 0x10;   // the fields of both forms end here
    // Resident attributes.
    static constexpr u32 VALUE_LENGTH = 0x10;   // u32
    static constexpr u32 VALUE_OFFSET = 0x14;   // u16, from the header's start
    static constexpr u32 INDEXED = 0x16;        // u8, 1 when an index holds the value (file names)
    static constexpr u32 RESIDENT_SIZE = 0x18;  // the resident header ends here: no attribute is shorter
    // Non-resident attributes.
    static constexpr u32 FIRST_VCN = 0x10;          // u64, the extent's first cluster of the value
    static constexpr u32 LAST_VCN = 0x18;           // u64, its last; FIRST_VCN - 1 for an empty extent
    static constexpr u32 PAIRS_OFFSET = 0x20;       // u16, the mapping pairs (MappingPairs.h)
    static constexpr u32 COMPRESSION_UNIT = 0x22;   // u16, log2 of the clusters of a compression unit
    static constexpr u32 ALLOCATED_SIZE = 0x28;     // u64, bytes of the clusters of all extents
    static constexpr u32 DATA_SIZE = 0x30;          // u64, the value's bytes
    static constexpr u32 INITIALIZED_SIZE = 0x38;   // u64, bytes written; those behind read as zeros
    static constexpr u32 NON_RESIDENT_SIZE = 0x40;  // the non-resident header ends here...
    // ...or, in sparse and compressed attributes, behind the bytes of the
    // clusters they really hold.
    static constexpr u32 COMPRESSED_SIZE = 0x40;  // u64
    static constexpr u32 COMPRESSED_HEADER_SIZE = 0x48;

    u32 type = 0;
    u32 length = 0;
    bool nonResident = false;
    u32 nameLength = 0;
    u32 nameOffset = 0;
    u16 flags = 0;
    u16 id = 0;
    // Resident attributes only; 0 in non-resident ones.
    u32 valueLength = 0;
    u32 valueOffset = 0;
    // Non-resident attributes only; 0 in resident ones.
    u64 firstVcn = 0;
    u64 lastVcn = 0;
    u32 pairsOffset = 0;
    u16 compressionUnit = 0;
    u64 allocatedSize = 0;
    u64 dataSize = 0;
    u64 initializedSize = 0;

    // The fields that lie within the bytes given (those of the other form
    // stay 0); a field beyond them reads as 0.
    static AttributeHeader read(const u8* p, u32 bytes);
    // The header, the name and the value (resident) or the start of the
    // mapping pairs (non-resident) lie within the bytes, and the extent's
    // vcns are in order: what the driver's use of the other fields relies on.
    bool fitsIn(u32 bytes) const;
    // The name equals the Latin-1 text unit by unit (exactly); "" is the
    // unnamed attribute. The header must fit the bytes at p.
    bool nameIs(const u8* p, const char* name) const;

    // A new resident attribute: the header, the name (a Latin-1 text, null
    // for none) behind it, and valueLength zero bytes at valueOffset, padded
    // to a multiple of 8.
    static std::vector<u8> makeResident(u32 type, const char* name, u16 id, u32 valueOffset, u32 valueLength);
};
