#pragma once
#include <string>
#include <vector>
#include "NTFSAttribute.h"
#include "ntfsdrv/RecordHeader.h"

// Size of the record header kept with each record.
constexpr u32 NTFS_RECORD_HEADER = RecordHeader::SIZE;

// True when the bytes are an MFT record in use whose update sequence matches
// and lies inside the record.
bool checkRecord(const u8* bytes, u32 size);

// One MFT record in memory: its header and copies of its attributes.
class NTFSRecord : public virtual Object {
public:
    // Undoes the update sequence in the given bytes, then walks the attributes.
    static Ref<NTFSRecord> create(const Ref<NTFSBootVolume>& volume, u8* bytes, u32 size);

    const u8* header() const { return head; }
    u16 sequenceNumber() const { return sequence; }
    u32 attributeCount() const { return u32(attrs.size()); }
    Ref<NTFSAttribute> attributeAt(u32 i) const { return i < attrs.size() ? attrs[i] : nullptr; }
    // The first attribute of that type with that name; null when none.
    Ref<NTFSAttribute> attribute(u32 type, const std::u16string& name) const;
    Ref<NTFSAttribute> attribute(u32 type) const { return attribute(type, std::u16string()); }
    // Writes the record into buffer with a fresh update sequence; false when
    // the attributes do not fit into maximum bytes.
    bool serialize(u8* buffer, u32 maximum) const;

private:
    NTFSRecord() = default;
    u8 head[NTFS_RECORD_HEADER] = {};
    u16 sequence = 0;
    std::vector<Ref<NTFSAttribute>> attrs;
    Ref<NTFSBootVolume> volume;
};
