/*
 * Translates between the on-disk bytes of an attribute header and its fields. Parsing tolerates
 * short input by leaving fields at 0, so it proves nothing about offsets; fitsIn must accept the
 * header before nameIs or others follow them.
 */
#include "AttributeHeader.h"
#include <cstring>
#include "platform/system/Mem.h"

AttributeHeader AttributeHeader::read(const u8* p, u32 bytes) {
    AttributeHeader h;
    if (!p) return h;
    // Summed in 64 bits, so the bounds test cannot wrap.
    auto has = [bytes](u32 at, u32 size) { return u64(at) + size <= bytes; };
    if (has(TYPE, 4)) h.type = getLE32(p + TYPE);
    if (has(LENGTH, 4)) h.length = getLE32(p + LENGTH);
    if (has(NON_RESIDENT, 1)) h.nonResident = p[NON_RESIDENT] != 0;
    if (has(NAME_LENGTH, 1)) h.nameLength = p[NAME_LENGTH];
    if (has(NAME_OFFSET, 2)) h.nameOffset = getLE16(p + NAME_OFFSET);
    if (has(FLAGS, 2)) h.flags = getLE16(p + FLAGS);
    if (has(ID, 2)) h.id = getLE16(p + ID);
    // Both forms use the bytes from 16 on differently, so the form decides which fields are read.
    if (!h.nonResident) {
        if (has(VALUE_LENGTH, 4)) h.valueLength = getLE32(p + VALUE_LENGTH);
        if (has(VALUE_OFFSET, 2)) h.valueOffset = getLE16(p + VALUE_OFFSET);
        return h;
    }
    if (has(FIRST_VCN, 8)) h.firstVcn = getLE64(p + FIRST_VCN);
    if (has(LAST_VCN, 8)) h.lastVcn = getLE64(p + LAST_VCN);
    if (has(PAIRS_OFFSET, 2)) h.pairsOffset = getLE16(p + PAIRS_OFFSET);
    if (has(COMPRESSION_UNIT, 2)) h.compressionUnit = getLE16(p + COMPRESSION_UNIT);
    if (has(ALLOCATED_SIZE, 8)) h.allocatedSize = getLE64(p + ALLOCATED_SIZE);
    if (has(DATA_SIZE, 8)) h.dataSize = getLE64(p + DATA_SIZE);
    if (has(INITIALIZED_SIZE, 8)) h.initializedSize = getLE64(p + INITIALIZED_SIZE);
    return h;
}

// Sums are widened to 64 bits: a value length near 4 GiB plus its offset must fail, not wrap to a
// small number.
bool AttributeHeader::fitsIn(u32 bytes) const {
    if (bytes < RESIDENT_SIZE) return false;
    if (nameLength && u64(nameOffset) + 2ull * nameLength > bytes) return false;
    if (!nonResident) return u64(valueOffset) + valueLength <= bytes;
    if (bytes < NON_RESIDENT_SIZE) return false;
    if (pairsOffset < NON_RESIDENT_SIZE || pairsOffset > bytes) return false;
    // An empty extent has last vcn first - 1.
    return lastVcn + 1 >= firstVcn;
}

// The name must not be null. Lengths are compared first, so the loop stays inside both names.
bool AttributeHeader::nameIs(const u8* p, const char* name) const {
    u32 n = nameLength;
    if (std::strlen(name) != n) return false;
    const u8* at = p + nameOffset;
    for (u32 i = 0; i < n; i++)
        if (getLE16(at + 2 * i) != u8(name[i])) return false;
    return true;
}

// The value offset must leave room for the name: two characters end at 24 + 4 = 28, and 3 value
// bytes there give 31, padded to 32.
std::vector<u8> AttributeHeader::makeResident(u32 type, const char* name, u16 id, u32 valueOffset, u32 valueLength) {
    u32 n = name ? u32(std::strlen(name)) : 0;
    u32 len = (valueOffset + valueLength + 7) & ~7u;
    std::vector<u8> a(len, 0);
    putLE32(&a[TYPE], type);
    putLE32(&a[LENGTH], len);
    a[NAME_LENGTH] = u8(n);
    putLE16(&a[NAME_OFFSET], n ? RESIDENT_SIZE : 0);
    putLE16(&a[ID], id);
    putLE32(&a[VALUE_LENGTH], valueLength);
    putLE16(&a[VALUE_OFFSET], u16(valueOffset));
    for (u32 i = 0; i < n; i++) putLE16(&a[RESIDENT_SIZE + 2 * i], u8(name[i]));
    return a;
}
