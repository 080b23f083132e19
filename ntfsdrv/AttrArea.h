#pragma once
#include "platform/system/String.h"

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
    ATTR_END = 0xFFFFFFFF,
};

// Attribute header flags.
static constexpr u16 ATTR_FLAG_COMPRESSED = 0x0001;
static constexpr u16 ATTR_FLAG_ENCRYPTED = 0x4000;

// Reading the header fields of one attribute; every accessor stays within
// the length that the attribute was checked with.
struct AttrView {
    const u8* p = nullptr;
    u32 len = 0;

    bool valid() const { return p != nullptr; }
    u32 type() const;
    bool nonResident() const { return p[8] != 0; }
    u32 nameLength() const { return p[9]; }
    u16 id() const;
    u16 flags() const;
    // Resident value.
    const u8* value() const;
    u32 valueLength() const;
    // Non-resident fields.
    u64 firstVcn() const;
    u64 lastVcn() const;
    u16 compressionUnit() const;
    u64 allocatedSize() const;
    u64 dataSize() const;
    u64 initializedSize() const;
    const u8* mappingPairs() const;
    u32 mappingPairsLength() const;
    // The name equals the Latin-1 text unit by unit (exactly); "" is the unnamed attribute.
    bool nameIs(const char* name) const;
};

// True when the attribute's header, name, value or mapping pairs lie within
// len bytes; the checks that every other accessor relies on.
bool checkAttr(const u8* p, u32 len);

// The attribute area of one record buffer.
class AttrArea {
public:
    AttrArea() = default;
    AttrArea(const u8* first, u32 length) : first(first), length(length) {}

    // The n-th (from 0) attribute of the type; with a name, only attributes of
    // that name count ("" the unnamed ones). Invalid view when there is none.
    AttrView findAttr(u32 type, u32 n, const char* name = nullptr) const;
    // Offset of the end marker plus 8.
    u32 usedSize() const;

private:
    const u8* first = nullptr;
    u32 length = 0;
};
