#pragma once
#include <string>
#include <vector>
#include "NTFSBootVolume.h"
#include "NTFSRunList.h"
#include "ntfsdrv/AttributeHeader.h"
#include "platform/system/Mem.h"

class NTFSAttributeStream;

// A private copy of one attribute's bytes. Every field read is bounded by the
// copy: a field that lies outside it reads as 0 (AttributeHeader::read).
class NTFSAttribute : public virtual Object {
public:
    static Ref<NTFSAttribute> create(const Ref<NTFSBootVolume>& volume, const u8* bytes, u32 length);

    u32 type() const { return header().type; }
    u32 length() const { return u32(bytes.size()); }
    const u8* data() const { return bytes.data(); }
    bool isNonResident() const { return header().nonResident; }
    std::u16string name() const;
    bool hasName(const std::u16string& n) const { return name() == n; }

    // Non-resident: the data size of the header; resident: the value length.
    u64 dataSize() const;
    // Non-resident only; 0 for resident attributes.
    u64 allocatedSize() const { return header().allocatedSize; }
    u64 initializedSize() const { return header().initializedSize; }
    u64 firstVcn() const { return header().firstVcn; }
    void setAllocatedSize(u64 v) {
        if (isNonResident()) put64(AttributeHeader::ALLOCATED_SIZE, v);
    }
    void setDataSize(u64 v) {
        if (isNonResident()) put64(AttributeHeader::DATA_SIZE, v);
    }
    void setInitializedSize(u64 v) {
        if (isNonResident()) put64(AttributeHeader::INITIALIZED_SIZE, v);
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
    AttributeHeader header() const { return AttributeHeader::read(bytes.data(), u32(bytes.size())); }
    void put64(u32 at, u64 v) {
        if (at + 8 <= bytes.size()) putLE64(&bytes[at], v);
    }

    Ref<NTFSBootVolume> volume;
    std::vector<u8> bytes;
};
