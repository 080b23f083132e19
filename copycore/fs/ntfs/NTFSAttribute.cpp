#include "NTFSAttribute.h"
#include "NTFSAttributeStream.h"
#include "copycore/log/Logger.h"

Ref<NTFSAttribute> NTFSAttribute::create(const Ref<NTFSBootVolume>& volume, const u8* bytes, u32 length) {
    if (!bytes) length = 0;
    return Ref<NTFSAttribute>(new NTFSAttribute(volume, bytes, length));
}

std::u16string NTFSAttribute::name() const {
    u32 units = field8(0x09);
    u32 at = field16(0x0A);
    std::u16string n;
    if (units == 0 || u64(at) + 2 * units > bytes.size()) return n;
    for (u32 i = 0; i < units; i++) n.push_back(char16_t(getLE16(&bytes[at + 2 * i])));
    return n;
}

u64 NTFSAttribute::dataSize() const { return isNonResident() ? field64(0x30) : valueLength(); }

const u8* NTFSAttribute::value() const { return valueLength() ? &bytes[field16(0x14)] : nullptr; }

u32 NTFSAttribute::valueLength() const {
    if (isNonResident()) return 0;
    u32 len = field32(0x10);
    u32 at = field16(0x14);
    if (at >= bytes.size()) return 0;
    return std::min<u32>(len, u32(bytes.size()) - at);
}

NTFSRunList NTFSAttribute::runList() const { return runListWithin(volume ? volume->deviceClusters() : 0); }

NTFSRunList NTFSAttribute::runListWithin(u64 clusterLimit) const {
    NTFSRunList list;
    u32 at = field16(0x20);
    if (!isNonResident() || bytes.size() < 0x40 || at < 0x40 || at >= bytes.size()) {
        list.damaged = true;
    } else {
        list = decodeRunList(&bytes[at], u32(bytes.size()) - at, clusterLimit);
    }
    if (list.damaged) logAt(LOG_ERROR)->str("NTFS: damaged run list in attribute ").hex().num(type()).endl();
    return list;
}

bool NTFSAttribute::setRunList(const NTFSRunList& list, bool sparseWithLcn) {
    u32 at = field16(0x20);
    if (!isNonResident() || bytes.size() < 0x40 || at < 0x40 || at > bytes.size()) return false;
    std::vector<u8> enc = encodeRunList(list, sparseWithLcn);
    bytes.resize(at + enc.size());
    Mem::copy(enc.data(), &bytes[at], enc.size());
    putLE32(&bytes[0x04], u32(bytes.size()));
    put64(0x18, field64(0x10) + list.totalClusters(true, true) - 1);
    return true;
}

Ref<NTFSAttributeStream> NTFSAttribute::open() {
    if (!isNonResident()) return NTFSAttributeStream::createResident(value(), valueLength());
    NTFSRunList runs = runList();
    if (runs.damaged) return nullptr;
    return NTFSAttributeStream::create(volume, runs, dataSize());
}
