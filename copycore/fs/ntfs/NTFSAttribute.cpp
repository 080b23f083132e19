/*
 * Reads and changes one attribute through its private copy of the bytes. Offsets and lengths from
 * the header are checked against that copy before they are followed. Resident attributes give
 * their value directly, others give a run list, and open turns either into a stream. Changes stay
 * in the copy until the caller writes the record.
 */
#include "NTFSAttribute.h"
#include "NTFSAttributeStream.h"
#include "copycore/log/Logger.h"

Ref<NTFSAttribute> NTFSAttribute::create(const Ref<NTFSBootVolume>& volume, const u8* bytes, u32 length) {
    if (!bytes) length = 0;
    return Ref<NTFSAttribute>(new NTFSAttribute(volume, bytes, length));
}

std::u16string NTFSAttribute::name() const {
    AttributeHeader h = header();
    u32 units = h.nameLength;
    u32 at = h.nameOffset;
    std::u16string n;
    // Widened to 64 bits so the sum can't wrap; a name that reaches past the copy reads as empty.
    if (units == 0 || u64(at) + 2 * units > bytes.size()) return n;
    for (u32 i = 0; i < units; i++) n.push_back(char16_t(getLE16(&bytes[at + 2 * i])));
    return n;
}

u64 NTFSAttribute::dataSize() const { return isNonResident() ? header().dataSize : valueLength(); }

const u8* NTFSAttribute::value() const { return valueLength() ? &bytes[header().valueOffset] : nullptr; }

u32 NTFSAttribute::valueLength() const {
    AttributeHeader h = header();
    if (h.nonResident) return 0;
    if (h.valueOffset >= bytes.size()) return 0;
    // Clipped to the copy: with 96 bytes, offset 24 and a stated length of 100, the result is 72.
    return std::min<u32>(h.valueLength, u32(bytes.size()) - h.valueOffset);
}

// The mapping pairs start behind a whole non-resident header and within the copy.
static bool pairsWithin(const AttributeHeader& h, u32 bytes, bool mayEndThere) {
    constexpr u32 HEADER = AttributeHeader::NON_RESIDENT_SIZE;
    // Decoding needs at least one byte at the offset. Encoding may start right at the end, because
    // setRunList makes the room.
    return h.nonResident && bytes >= HEADER && h.pairsOffset >= HEADER &&
           (h.pairsOffset < bytes || (mayEndThere && h.pairsOffset == bytes));
}

NTFSRunList NTFSAttribute::runList() const { return runListWithin(volume ? volume->deviceClusters() : 0); }

NTFSRunList NTFSAttribute::runListWithin(u64 clusterLimit) const {
    NTFSRunList list;
    AttributeHeader h = header();
    u32 at = h.pairsOffset;
    if (!pairsWithin(h, u32(bytes.size()), false)) {
        list.damaged = true;
    } else {
        list = decodeRunList(&bytes[at], u32(bytes.size()) - at, clusterLimit);
    }
    if (list.damaged) logAt(LOG_ERROR)->str("NTFS: damaged run list in attribute ").hex().num(type()).endl();
    return list;
}

bool NTFSAttribute::setRunList(const NTFSRunList& list, bool sparseWithLcn) {
    AttributeHeader h = header();
    u32 at = h.pairsOffset;
    if (!pairsWithin(h, u32(bytes.size()), true)) return false;
    std::vector<u8> enc = encodeRunList(list, sparseWithLcn);
    // Drops the old pairs and whatever followed them. The bytes may move, so pointers taken from
    // data() before this call are no longer valid.
    bytes.resize(at + enc.size());
    Mem::copy(enc.data(), &bytes[at], enc.size());
    putLE32(&bytes[AttributeHeader::LENGTH], u32(bytes.size()));
    // The last VCN is inclusive: 1000 clusters from VCN 0 end at 999. Holes count too. The size
    // fields are left to the caller.
    put64(AttributeHeader::LAST_VCN, h.firstVcn + list.totalClusters(true, true) - 1);
    return true;
}

Ref<NTFSAttributeStream> NTFSAttribute::open() {
    if (!isNonResident()) return NTFSAttributeStream::createResident(value(), valueLength());
    NTFSRunList runs = runList();
    if (runs.damaged) return nullptr;
    return NTFSAttributeStream::create(volume, runs, dataSize());
}
