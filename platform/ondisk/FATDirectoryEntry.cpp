/*
 * Decodes short directory entries and computes the checksum that ties long-name entries to their
 * short entry.
 */
#include "platform/ondisk/FATDirectoryEntry.h"

FATDirectoryEntry FATDirectoryEntry::fromBytes(const u8* e) {
    FATDirectoryEntry d;
    Mem::copy(e + NAME, d.name, NAME_BYTES);
    d.attributes = e[ATTRIBUTES];
    d.creationTenths = e[CREATION_TENTHS];
    d.creationTime = getLE16(e + CREATION_TIME);
    d.creationDate = getLE16(e + CREATION_DATE);
    d.accessDate = getLE16(e + ACCESS_DATE);
    d.writeTime = getLE16(e + WRITE_TIME);
    d.writeDate = getLE16(e + WRITE_DATE);
    d.firstCluster = firstClusterOf(e);
    d.fileSize = fileSizeOf(e);
    return d;
}

u8 FATLongNameEntry::checksum(const u8* name11) {
    u8 sum = 0;
    // Rotates the sum right by one bit within 8 bits before adding each byte, so 0x01 becomes
    // 0x80; byte order therefore matters.
    for (u32 i = 0; i < FATDirectoryEntry::NAME_BYTES; i++) sum = u8(((sum >> 1) | (sum << 7)) + name11[i]);
    return sum;
}
