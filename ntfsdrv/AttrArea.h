#pragma once
#include "AttributeHeader.h"
#include "platform/system/String.h"

// One attribute of a record buffer with its header read; every accessor
// stays within the length that the attribute was checked with
// (AttributeHeader::fitsIn).
struct AttrView {
    const u8* p = nullptr;
    u32 len = 0;
    AttributeHeader header;

    AttrView() = default;
    AttrView(const u8* at, u32 length) : p(at), len(length), header(AttributeHeader::read(at, length)) {}

    bool valid() const { return p != nullptr; }
    u32 type() const { return header.type; }
    bool nonResident() const { return header.nonResident; }
    u32 nameLength() const { return header.nameLength; }
    u16 id() const { return header.id; }
    u16 flags() const { return header.flags; }
    // Resident value.
    const u8* value() const { return p + header.valueOffset; }
    u32 valueLength() const { return header.valueLength; }
    // Non-resident fields.
    u64 firstVcn() const { return header.firstVcn; }
    u64 lastVcn() const { return header.lastVcn; }
    u16 compressionUnit() const { return header.compressionUnit; }
    u64 allocatedSize() const { return header.allocatedSize; }
    u64 dataSize() const { return header.dataSize; }
    u64 initializedSize() const { return header.initializedSize; }
    const u8* mappingPairs() const { return p + header.pairsOffset; }
    u32 mappingPairsLength() const { return len - header.pairsOffset; }
    // The name equals the Latin-1 text unit by unit (exactly); "" is the unnamed attribute.
    bool nameIs(const char* name) const { return header.nameIs(p, name); }
};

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
