#pragma once
#include <string>
#include <vector>
#include "NTFSBootVolume.h"
#include "NTFSRunList.h"
#include "platform/system/Mem.h"

// Attribute types the engine reads.
constexpr u32 NTFS_ATTR_FILE_NAME = 0x30;
constexpr u32 NTFS_ATTR_VOLUME_NAME = 0x60;
constexpr u32 NTFS_ATTR_VOLUME_INFO = 0x70;
constexpr u32 NTFS_ATTR_DATA = 0x80;
constexpr u32 NTFS_ATTR_BITMAP = 0xB0;
constexpr u32 NTFS_ATTR_END = 0xFFFFFFFF;

class NTFSAttributeStream;

// A private copy of one attribute's bytes. Every field read is bounded by the
// copy: a field that lies outside it reads as 0.
class NTFSAttribute : public virtual Object {
public:
    static Ref<NTFSAttribute> create(const Ref<NTFSBootVolume>& volume, const u8* bytes, u32 length);

    u32 type() const { return field32(0x00); }
    u32 length() const { return u32(bytes.size()); }
    const u8* data() const { return bytes.data(); }
    bool isNonResident() const { return field8(0x08) != 0; }
    std::u16string name() const;
    bool hasName(const std::u16string& n) const { return name() == n; }

    // Non-resident: the u64 at 0x30; resident: the value length.
    u64 dataSize() const;
    u64 allocatedSize() const { return isNonResident() ? field64(0x28) : 0; }
    u64 initializedSize() const { return isNonResident() ? field64(0x38) : 0; }
    u64 firstVcn() const { return isNonResident() ? field64(0x10) : 0; }
    void setAllocatedSize(u64 v) {
        if (isNonResident()) put64(0x28, v);
    }
    void setDataSize(u64 v) {
        if (isNonResident()) put64(0x30, v);
    }
    void setInitializedSize(u64 v) {
        if (isNonResident()) put64(0x38, v);
    }

    // The resident value, clipped to the attribute; null and 0 when there is none.
    const u8* value() const;
    u32 valueLength() const;

    // Decodes the run list (non-resident only; damaged otherwise or when the
    // encoding cannot be trusted, with a log line).
    NTFSRunList runList() const;
    // The same with every allocated run below clusterLimit instead of the
    // device's end (a copied volume's lists may still name its old places).
    NTFSRunList runListWithin(u64 clusterLimit) const;
    // Encodes runs in place, growing the copy when they need more room; false
    // when the attribute is resident or its run-list offset lies outside it.
    bool setRunList(const NTFSRunList& list, bool sparseWithLcn);
    // A stream over the value (resident) or over the runs decoded now.
    Ref<NTFSAttributeStream> open();

private:
    NTFSAttribute(const Ref<NTFSBootVolume>& v, const u8* b, u32 n) : volume(v), bytes(b, b + n) {}
    u8 field8(u32 at) const { return at < bytes.size() ? bytes[at] : 0; }
    u16 field16(u32 at) const { return at + 2 <= bytes.size() ? getLE16(&bytes[at]) : 0; }
    u32 field32(u32 at) const { return at + 4 <= bytes.size() ? getLE32(&bytes[at]) : 0; }
    u64 field64(u32 at) const { return at + 8 <= bytes.size() ? getLE64(&bytes[at]) : 0; }
    void put64(u32 at, u64 v) {
        if (at + 8 <= bytes.size()) putLE64(&bytes[at], v);
    }

    Ref<NTFSBootVolume> volume;
    std::vector<u8> bytes;
};
