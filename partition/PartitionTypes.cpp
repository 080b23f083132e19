/*
 * Turns a partition type into display text by a linear search of a fixed table. Both public
 * functions share that lookup and the host check: a host supplies translated texts for types 0x30
 * and 0x31. PartitionImpl::typeName then adds whether the partition is logical or primary, and
 * shows the type's digits when the table has no row for it.
 */
#include "PartitionTypes.h"
#include "ModelEnv.h"
#include "PartitionImpl.h"
#include "platform/textio/StrConv.h"

// The search stops at the 0xFF row, so a row placed after it is never found. The order of the
// other rows is free. A further row needs the size raised both here and in the header.
const PartitionTypeEntry partitionTypeTable[64] = {
    {0x01, "FAT12"},
    {0x02, "Xenix root"},
    {0x03, "Xenix /usr"},
    {0x04, "FAT16"},
    {0x05, "DOS Extended"},
    {0x06, "FAT16"},
    {0x07, "HPFS/NTFS"},
    {0x08, "AIX Boot"},
    {0x09, "AIX data"},
    {0x0A, "OS/2 Boot"},
    {0x0B, "FAT32"},
    {0x0C, "FAT32 LBA"},
    {0x0E, "FAT16 LBA"},
    {0x0F, "Win95 Extended"},
    {0x11, "Hidden FAT12"},
    {0x14, "Hidden FAT16"},
    {0x16, "Hidden FAT16"},
    {0x17, "Hidden HPFS/NTFS"},
    {0x1B, "Hidden FAT32"},
    {0x1C, "Hidden FAT32 LBA"},
    {0x1E, "Hidden FAT16 LBA"},
    {0x24, "NEC DOS"},
    {0x30, "<frei>"},
    {0x31, "<gesamte Disk>"},
    {0x32, "<SuperFloppy>"},
    {0x35, "JFS f\xFCr OS/2, eCS"},
    {0x42, "Windows Dynamic"},
    {0x50, "OnTrack DM"},
    {0x51, "Novell"},
    {0x52, "CP/M"},
    {0x55, "EZ-Drive"},
    {0x63, "Unix Sys V"},
    {0x64, "Novell"},
    {0x65, "Novell"},
    {0x66, "Novell"},
    {0x67, "Novell"},
    {0x68, "Novell"},
    {0x69, "Novell"},
    {0x75, "IBM PC/IX"},
    {0x80, "MINIX"},
    {0x81, "MINIX"},
    {0x82, "Linux Swap"},
    {0x83, "Linux"},
    {0x85, "Linux Extended"},
    {0x86, "FAT16 FT"},
    {0x87, "NTFS FT"},
    {0x8B, "FAT32 FT"},
    {0x8C, "FAT32 LBA FT"},
    {0x93, "Hidden Linux native"},
    {0x9F, "BSD/OS"},
    {0xA5, "BSD/NetBSD,FreeBSD"},
    {0xA6, "OpenBSD"},
    {0xA7, "NeXTStep"},
    {0xA8, "Mac OS-X"},
    {0xA9, "NetBSD"},
    {0xAB, "Mac OS-X Boot"},
    {0xBA, "Duplora Backup"},
    {0xBE, "Solaris Boot"},
    {0xBF, "Solaris x86"},
    {0xC2, "Hidden Linux"},
    {0xC3, "Hidden Linux Swap"},
    {0xD8, "CP/M-86"},
    {0xEB, "BeOS"},
    {0xFF, "thisistheend"},
};

namespace {
// The table row of a type; null when the table lacks it (the closing row is no type).
const PartitionTypeEntry* findType(u32 type) {
    for (const PartitionTypeEntry& row : partitionTypeTable) {
        // The test comes before the comparison, so a request for 0xFF gives null and not the
        // closing row.
        if (row.type == 0xFF) break;
        // The full 32-bit value is compared, so 0x107 is not taken for 0x07.
        if (row.type == type) return &row;
    }
    return nullptr;
}

// The table's name, with the translated names of the gap and whole-drive types.
// Without a model host (the engine) the table's own names stand.
Ref<String> tableName(const PartitionTypeEntry& row) {
    if (diskmodel::host()) {
        if (row.type == 0x30) return diskmodel::text(90);
        if (row.type == 0x31) return diskmodel::text(91);
    }
    return String::create(row.name);
}
}

Ref<String> partitionTypeName(u32 type) {
    const PartitionTypeEntry* row = findType(type);
    return row ? tableName(*row) : String::create("unknown");
}

Ref<String> PartitionImpl::typeName() {
    u8 type = entry_.type;
    const PartitionTypeEntry* row = findType(type);
    bool app = diskmodel::host() != nullptr;
    Ref<String> name;
    if (row) {
        name = tableName(*row);
    } else {
        // Type 0x13, for example, has no row, so its hexadecimal digits and an h stand in for the
        // name.
        Ref<String> digits = StrConv::hex(type, 2)->concat("h");
        name =
            app ? diskmodel::text(92)->concat(" ")->concat(digits) : String::create("Partition type: ")->concat(digits);
    }
    // Containers and the pseudo types get no logical or primary suffix, with or without a host.
    if (isExtended() || type == TYPE_GAP || type == TYPE_WHOLE_DISK || type == TYPE_SUPERFLOPPY) return name;
    if (!app) return name->concat(isLogical() ? " logcial partition" : " primary partition");
    return name->concat(" ")->concat(diskmodel::text(isLogical() ? 93 : 94));
}
