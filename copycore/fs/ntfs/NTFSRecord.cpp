#include "NTFSRecord.h"

namespace {
// Where the update sequence lies and whether it fits into size bytes.
struct UpdateSequence {
    u32 offset = 0, count = 0;
    u16 number = 0;
    bool present = false;  // offset, count and number all non-zero
    bool fits = false;
};

UpdateSequence updateSequence(const u8* bytes, u32 size) {
    UpdateSequence u;
    u.offset = getLE16(bytes + 0x04);
    u.count = getLE16(bytes + 0x06);
    if (u.offset == 0 || u.count == 0) return u;
    if (u64(u.offset) + 2 > size) {
        u.present = true;  // an array outside the record cannot be checked: damaged
        return u;
    }
    u.number = getLE16(bytes + u.offset);
    u.present = u.number != 0;
    u.fits = u64(u.offset) + 2 * u64(u.count) <= size && u64(u.count - 1) * 512 <= size;
    return u;
}

u32 sectorEnd(u32 i) { return 510 + 512 * (i - 1); }
}

bool checkRecord(const u8* bytes, u32 size) {
    if (!bytes || size < NTFS_RECORD_HEADER || Mem::compare(bytes, "FILE", 4) != 0) return false;
    if (!(getLE16(bytes + 0x16) & 1)) return false;
    UpdateSequence u = updateSequence(bytes, size);
    if (!u.present) return true;
    if (!u.fits) return false;
    for (u32 i = 1; i < u.count; i++)
        if (getLE16(bytes + sectorEnd(i)) != u.number) return false;
    return true;
}

Ref<NTFSRecord> NTFSRecord::create(const Ref<NTFSBootVolume>& volume, u8* bytes, u32 size) {
    if (!bytes || size < NTFS_RECORD_HEADER) return nullptr;
    Ref<NTFSRecord> r(new NTFSRecord());
    r->volume = volume;
    Mem::copy(bytes, r->head, NTFS_RECORD_HEADER);
    UpdateSequence u = updateSequence(bytes, size);
    if (u.present && u.fits) {
        r->sequence = u.number;
        for (u32 i = 1; i < u.count; i++) Mem::copy(bytes + u.offset + 2 * i, bytes + sectorEnd(i), 2);
    }
    u32 at = getLE16(bytes + 0x14);
    while (u64(at) + 8 <= size) {
        u32 type = getLE32(bytes + at);
        if (type == NTFS_ATTR_END) break;
        u32 len = getLE32(bytes + at + 4);
        // A length that cannot hold a header would stand still or run out of the record.
        if (len < 0x18 || len > size - at) break;
        r->attrs.push_back(NTFSAttribute::create(volume, bytes + at, len));
        at += len;
    }
    return r;
}

Ref<NTFSAttribute> NTFSRecord::attribute(u32 type, const std::u16string& name) const {
    for (const Ref<NTFSAttribute>& a : attrs)
        if (a->type() == type && a->hasName(name)) return a;
    return nullptr;
}

bool NTFSRecord::serialize(u8* buffer, u32 maximum) const {
    u32 first = getLE16(head + 0x14);
    if (!buffer || maximum < first || maximum < NTFS_RECORD_HEADER) return false;
    u32 usaOffset = getLE16(head + 0x04);
    u32 usaCount = getLE16(head + 0x06);
    Mem::copy(head, buffer, std::min<u32>(usaOffset, NTFS_RECORD_HEADER));
    u64 at = first;
    for (const Ref<NTFSAttribute>& a : attrs) {
        if (at + a->length() + 8 > maximum) return false;
        Mem::copy(a->data(), buffer + at, a->length());
        at += a->length();
    }
    if (at + 8 > maximum) return false;
    putLE32(buffer + at, NTFS_ATTR_END);
    at += 4;
    while (at % 8) buffer[at++] = 0;
    putLE32(buffer + 0x18, u32(at));
    if (sequence != 0) {
        if (u64(usaOffset) + 2 * u64(usaCount) > maximum || u64(usaCount - 1) * 512 > maximum) return false;
        // 0 would read back as "no update sequence" and leave the fixups in place.
        u16 next = u16(sequence + 1) == 0 ? 1 : u16(sequence + 1);
        putLE16(buffer + usaOffset, next);
        for (u32 i = 1; i < usaCount; i++) {
            Mem::copy(buffer + sectorEnd(i), buffer + usaOffset + 2 * i, 2);
            putLE16(buffer + sectorEnd(i), next);
        }
    }
    return true;
}
