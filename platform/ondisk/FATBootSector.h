#pragma once
#include "platform/system/Mem.h"
#include "platform/ondisk/FATDirectoryEntry.h"

// The FAT boot sector: the BIOS parameter block, FAT32's extension of it, and
// the extended boot record behind either (little-endian on disk). NTFS boot
// sectors share the fields up to the hidden sectors and the boot code's jump.
// Every reader and writer of FAT boot sectors goes through these names.
struct FATBootSector {
    // Field offsets.
    static constexpr u32 JUMP = 0;
    static constexpr u32 OEM_NAME = 3;
    static constexpr u32 BYTES_PER_SECTOR = 11;
    static constexpr u32 SECTORS_PER_CLUSTER = 13;
    static constexpr u32 RESERVED_SECTORS = 14;
    static constexpr u32 FAT_COUNT = 16;
    static constexpr u32 ROOT_ENTRIES = 17;
    static constexpr u32 TOTAL_SECTORS_16 = 19;
    static constexpr u32 MEDIA = 21;
    static constexpr u32 FAT_SIZE_16 = 22;
    static constexpr u32 SECTORS_PER_TRACK = 24;
    static constexpr u32 HEADS = 26;
    static constexpr u32 HIDDEN_SECTORS = 28;
    static constexpr u32 TOTAL_SECTORS_32 = 32;
    // FAT32 only.
    static constexpr u32 FAT_SIZE_32 = 36;
    static constexpr u32 EXT_FLAGS = 40;
    static constexpr u32 FS_VERSION = 42;
    static constexpr u32 ROOT_CLUSTER = 44;
    static constexpr u32 FS_INFO_SECTOR = 48;
    static constexpr u32 BACKUP_BOOT_SECTOR = 50;
    static constexpr u32 FAT32_RESERVED = 52;  // 12 bytes
    // The extended boot record: at 36 on FAT12 and FAT16, at 64 on FAT32.
    static constexpr u32 RECORD_16 = 36;
    static constexpr u32 RECORD_32 = 64;
    static constexpr u32 RECORD_DRIVE_NUMBER = 0;
    static constexpr u32 RECORD_SIGNATURE = 2;  // 0x29: serial, label and type follow
    static constexpr u32 RECORD_SERIAL = 3;
    static constexpr u32 RECORD_LABEL = 7;     // 11 bytes
    static constexpr u32 RECORD_FS_TYPE = 18;  // 8 bytes: "FAT12   ", "FAT16   ", "FAT32   "
    static constexpr u32 RECORD_BYTES = 26;
    static constexpr u8 RECORD_MARK = 0x29;
    // The near conditional jump (0F 82 3A 00) of the boot code that is taken
    // when the BIOS lacks the LBA calls.
    static constexpr u32 BOOT_CODE_LBA_JUMP = 0xD9;
    static constexpr u32 LBA_JUMP_BYTES = 0x003A820F;
    static constexpr u32 SIGNATURE_OFFSET = 510;
    static constexpr u16 SIGNATURE = 0xAA55;
    // What a buffer must hold for fromBytes: through FAT32's type field.
    static constexpr u32 MIN_BYTES = 90;

    static constexpr u32 recordAt(bool fat32) { return fat32 ? RECORD_32 : RECORD_16; }
    static constexpr u32 serialAt(bool fat32) { return recordAt(fat32) + RECORD_SERIAL; }
    static constexpr u32 labelAt(bool fat32) { return recordAt(fat32) + RECORD_LABEL; }
    static constexpr u32 fsTypeAt(bool fat32) { return recordAt(fat32) + RECORD_FS_TYPE; }

    u32 bytesPerSector = 0;
    u32 sectorsPerCluster = 0;
    u32 reservedSectors = 0;
    u32 fatCount = 0;
    u32 rootEntries = 0;
    u32 totalSectors16 = 0;
    u32 fatSize16 = 0;
    u32 sectorsPerTrack = 0;
    u32 heads = 0;
    u32 hiddenSectors = 0;
    u32 totalSectors32 = 0;
    u32 fatSize32 = 0;  // FAT32's field; other volumes hold their boot record there
    u32 rootCluster = 0;
    u32 fsInfoSector = 0;
    u32 backupBootSector = 0;

    // Reads the fields of a buffer of at least MIN_BYTES; nothing is checked.
    static FATBootSector fromBytes(const u8* p);

    // The 16-bit count, or the 32-bit one when that is 0.
    u32 totalSectors() const { return totalSectors16 ? totalSectors16 : totalSectors32; }
    // The 16-bit FAT size, or FAT32's when that is 0.
    u32 fatSize() const { return fatSize16 ? fatSize16 : fatSize32; }
    // Sector size a power of two from 512 to 4096, sectors per cluster one
    // from 1 to 128, reserved sectors and FATs present: what every use of the
    // other fields relies on.
    bool plausible() const;
    // Sectors of the FAT12/FAT16 root directory; needs plausible().
    u32 rootDirSectors() const {
        return u32((u64(rootEntries) * FATDirectoryEntry::SIZE + bytesPerSector - 1) / bytesPerSector);
    }
};
