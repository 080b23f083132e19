#pragma once
#include "platform/system/Mem.h"

// One 32-byte entry of a FAT directory (little-endian on disk). A short entry
// names an item in 8.3 form and holds its attributes, times, first cluster
// and size; an item with a long name has long-name entries (FATLongNameEntry)
// just before its short entry. The first name byte also marks free entries.
// Every reader and writer of directory entries goes through these names.
struct FATDirectoryEntry {
    static constexpr u32 SIZE = 32;
    // Field offsets of a short entry.
    static constexpr u32 NAME = 0;  // 11 bytes, blank-padded: 8 of name, then 3 of extension
    static constexpr u32 EXTENSION = 8;
    static constexpr u32 NAME_BYTES = 11;
    static constexpr u32 ATTRIBUTES = 11;
    static constexpr u32 CASE_FLAGS = 12;       // reserved; some systems keep lower-case bits here
    static constexpr u32 CREATION_TENTHS = 13;  // tenths of a second (0 to 199) of the creation time
    static constexpr u32 CREATION_TIME = 14;
    static constexpr u32 CREATION_DATE = 16;
    static constexpr u32 ACCESS_DATE = 18;
    static constexpr u32 CLUSTER_HIGH = 20;  // the first cluster's upper 16 bits (FAT32; 0 elsewhere)
    static constexpr u32 WRITE_TIME = 22;
    static constexpr u32 WRITE_DATE = 24;
    static constexpr u32 CLUSTER_LOW = 26;
    static constexpr u32 FILE_SIZE = 28;  // bytes; 0 for a directory
    // What the first name byte says.
    static constexpr u8 END = 0x00;         // free, and so is every entry after it
    static constexpr u8 DELETED = 0xE5;     // free
    static constexpr u8 E5_IN_NAME = 0x05;  // the name's first byte is 0xE5
    static constexpr u8 DOT = '.';          // "." and ".." of a subdirectory
    // Attribute bits.
    static constexpr u8 READ_ONLY = 0x01;
    static constexpr u8 HIDDEN = 0x02;
    static constexpr u8 SYSTEM = 0x04;
    static constexpr u8 VOLUME_LABEL = 0x08;  // the volume's label in the root directory
    static constexpr u8 DIRECTORY = 0x10;
    static constexpr u8 ARCHIVE = 0x20;

    u8 name[NAME_BYTES] = {};
    u8 attributes = 0;
    u8 creationTenths = 0;
    u16 creationTime = 0;  // hour << 11 | minute << 5 | second / 2
    u16 creationDate = 0;  // (year - 1980) << 9 | month << 5 | day
    u16 accessDate = 0;
    u16 writeTime = 0;
    u16 writeDate = 0;
    u32 firstCluster = 0;  // both halves joined; 0 when the item has no clusters
    u32 fileSize = 0;

    // Reads the fields of SIZE bytes; the bytes of a long-name entry read as
    // nonsense here.
    static FATDirectoryEntry fromBytes(const u8* e);

    static u32 firstClusterOf(const u8* e) { return (u32(getLE16(e + CLUSTER_HIGH)) << 16) | getLE16(e + CLUSTER_LOW); }
    static void putFirstCluster(u8* e, u32 cluster) {
        putLE16(e + CLUSTER_HIGH, u16(cluster >> 16));
        putLE16(e + CLUSTER_LOW, u16(cluster));
    }
    static u32 fileSizeOf(const u8* e) { return getLE32(e + FILE_SIZE); }
    static void putFileSize(u8* e, u32 size) { putLE32(e + FILE_SIZE, size); }
    static void putCreated(u8* e, u16 date, u16 time) {
        putLE16(e + CREATION_TIME, time);
        putLE16(e + CREATION_DATE, date);
    }
    static void putAccessed(u8* e, u16 date) { putLE16(e + ACCESS_DATE, date); }
    static void putWritten(u8* e, u16 date, u16 time) {
        putLE16(e + WRITE_TIME, time);
        putLE16(e + WRITE_DATE, date);
    }

    static bool isEnd(const u8* e) { return e[NAME] == END; }
    static bool isDeleted(const u8* e) { return e[NAME] == DELETED; }
    static bool isVolumeLabel(const u8* e) { return e[ATTRIBUTES] & VOLUME_LABEL; }
    static bool isDirectory(const u8* e) { return e[ATTRIBUTES] & DIRECTORY; }
};

// A long-name entry: 13 UTF-16 units of an item's long name, in the same 32
// bytes. The parts stand in reverse order before the short entry, numbered
// from 1; the first entry holds the last part and carries LAST_PART. A name
// that ends inside a part is closed by a 0 unit and padded with 0xFFFF.
struct FATLongNameEntry {
    static constexpr u32 ORDER = 0;        // the part's number, LAST_PART added on the last part
    static constexpr u32 ATTRIBUTES = 11;  // LONG_NAME
    static constexpr u32 TYPE = 12;        // 0
    static constexpr u32 CHECKSUM = 13;    // of the short entry's 11 name bytes (checksum)
    static constexpr u32 CLUSTER = 26;     // 0
    static constexpr u8 LAST_PART = 0x40;
    // The attributes that make an entry a long-name entry, and the bits they are read in.
    static constexpr u8 LONG_NAME = 0x0F;
    static constexpr u8 LONG_NAME_MASK = 0x3F;
    static constexpr u32 UNITS = 13;
    // The offsets of the entry's units, in name order.
    static constexpr u32 UNIT_AT[UNITS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // A long name has at most 255 units, 13 to an entry.
    static constexpr u32 MAX_UNITS = 255;
    static constexpr u32 MAX_PARTS = (MAX_UNITS + UNITS - 1) / UNITS;

    static bool isLongName(const u8* e) { return (e[ATTRIBUTES] & LONG_NAME_MASK) == LONG_NAME; }
    // The part number, LAST_PART taken off.
    static u32 partOf(const u8* e) { return e[ORDER] & u8(~LAST_PART); }
    // True when the entry opens a long name (its last part, written first)
    // of at most MAX_PARTS parts; the part count may still be 0.
    static bool opensName(const u8* e) {
        return (e[ORDER] & LAST_PART) && isLongName(e) && e[ORDER] != FATDirectoryEntry::DELETED &&
               partOf(e) <= MAX_PARTS;
    }
    // True when the entry is part number `part` of the long name of the short
    // entry whose name has that checksum.
    static bool isPart(const u8* e, u32 part, u8 sum) {
        return e[ORDER] == part && isLongName(e) && e[ORDER] != FATDirectoryEntry::DELETED && e[CHECKSUM] == sum;
    }
    // The checksum of a short entry's 11 name bytes that its long-name entries carry.
    static u8 checksum(const u8* name11);
};
