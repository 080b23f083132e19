/*
 * Checks raw MFT records, splits them into a header and attribute copies, and puts them together
 * again. A caller runs checkRecord on the bytes as read, then create, which restores them in
 * place. serialize reverses this, using the update number that create remembered.
 */
#include "NTFSRecord.h"
#include "ntfsdrv/RecordHeader.h"

namespace {
// The update sequence counts when its offset, count and number are all
// non-zero; one whose number lies outside the record cannot be checked.
bool present(const UpdateSequence& u, u32 size) {
    // A number outside the record still counts as present, so checkRecord goes on to the fits test
    // instead of accepting the record unchecked.
    return u.offset != 0 && u.count != 0 && (u64(u.offset) + 2 > size || u.number != 0);
}
}

bool checkRecord(const u8* bytes, u32 size) {
    if (!bytes || size < NTFS_RECORD_HEADER || !RecordHeader::isFileRecord(bytes, size)) return false;
    if (!(getLE16(bytes + RecordHeader::FLAGS) & RecordHeader::IN_USE)) return false;
    UpdateSequence u = updateSequenceOf(bytes, size);
    if (!present(u, size)) return true;
    // The stride ends are compared only once the sequence is known to fit.
    return u.fits && strideEndsMatch(bytes, u);
}

Ref<NTFSRecord> NTFSRecord::create(const Ref<NTFSBootVolume>& volume, u8* bytes, u32 size) {
    if (!bytes || size < NTFS_RECORD_HEADER) return nullptr;
    Ref<NTFSRecord> r(new NTFSRecord());
    r->volume = volume;
    Mem::copy(bytes, r->head, NTFS_RECORD_HEADER);
    UpdateSequence u = updateSequenceOf(bytes, size);
    if (present(u, size) && u.fits) {
        // Stays 0 for a record without a usable sequence, which later makes serialize skip that
        // step.
        r->sequence = u.number;
        removeUpdateSequence(bytes, u);
    }
    u32 at = getLE16(bytes + RecordHeader::FIRST_ATTRIBUTE);
    // Eight bytes cover the type and length fields read below. An attribute at 56 with length 96
    // leads to the next one at 152.
    while (u64(at) + 8 <= size) {
        u32 type = getLE32(bytes + at + AttributeHeader::TYPE);
        if (type == ATTR_END) break;
        u32 len = getLE32(bytes + at + AttributeHeader::LENGTH);
        // A length that cannot hold a header would stand still or run out of the record.
        if (len < AttributeHeader::RESIDENT_SIZE || len > size - at) break;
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
    u32 first = getLE16(head + RecordHeader::FIRST_ATTRIBUTE);
    if (!buffer || maximum < first || maximum < NTFS_RECORD_HEADER) return false;
    u32 usaOffset = getLE16(head + RecordHeader::USA_OFFSET);
    u32 usaCount = getLE16(head + RecordHeader::USA_COUNT);
    // The copy stops where the update sequence array begins.
    Mem::copy(head, buffer, std::min<u32>(usaOffset, NTFS_RECORD_HEADER));
    u64 at = first;
    for (const Ref<NTFSAttribute>& a : attrs) {
        // The extra 8 bytes keep room for the end marker and its padding. If the attributes end at
        // 400, the marker takes 400 to 403, zeros follow, and the size in use becomes 408.
        if (at + a->length() + 8 > maximum) return false;
        Mem::copy(a->data(), buffer + at, a->length());
        at += a->length();
    }
    if (at + 8 > maximum) return false;
    putLE32(buffer + at, ATTR_END);
    at += 4;
    while (at % 8) buffer[at++] = 0;
    putLE32(buffer + RecordHeader::BYTES_IN_USE, u32(at));
    // The sequence goes in last because it replaces the stride ends of the finished record.
    return sequence == 0 || placeUpdateSequence(buffer, maximum, usaOffset, usaCount, nextUpdateNumber(sequence));
}
