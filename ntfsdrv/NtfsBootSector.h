#pragma once
#include "platform/system/Types.h"

// The NTFS boot sector (the first sector of the volume, little-endian): the
// fields that the driver and the engine read and write, and the values they
// derive from them.
struct NtfsBootSector {
    static constexpr u32 OEM_NAME = 0x03;  // "NTFS    " on every NTFS volume
    static constexpr u32 BYTES_PER_SECTOR = 0x0B;
    static constexpr u32 SECTORS_PER_CLUSTER = 0x0D;
    static constexpr u32 SECTORS_PER_TRACK = 0x18;  // then the heads (u16)
    static constexpr u32 HEADS = 0x1A;
    static constexpr u32 HIDDEN_SECTORS = 0x1C;
    static constexpr u32 TOTAL_SECTORS = 0x28;  // without the backup boot sector
    static constexpr u32 MFT_CLUSTER = 0x30;
    static constexpr u32 MFT_MIRROR_CLUSTER = 0x38;
    static constexpr u32 CLUSTERS_PER_RECORD = 0x40;        // signed
    static constexpr u32 CLUSTERS_PER_INDEX_RECORD = 0x44;  // signed
    static constexpr u32 SERIAL = 0x48;
    static constexpr u32 FIELDS_END = 0x50;

    u8 oemName[8] = {};
    u32 bytesPerSector = 0;
    u32 sectorsPerCluster = 0;
    u64 totalSectors = 0;
    u64 mftCluster = 0;
    u64 mftMirrorCluster = 0;
    s8 clustersPerRecord = 0;
    s8 clustersPerIndexRecord = 0;
    u8 serial[8] = {};

    // The fields that lie within the bytes given; the others read as 0 (a
    // probe may see only the start of the sector).
    static NtfsBootSector read(const u8* data, u32 bytes);
    // True when the bytes hold the OEM name "NTFS    ".
    static bool hasNtfsName(const u8* data, u32 bytes);
    // The total sectors of a boot sector of at least 512 bytes; 0 otherwise.
    static u64 totalSectorsOf(const u8* data, u32 bytes);

    // Sector and cluster sizes of the kinds NTFS uses: 512 to 4096 bytes per
    // sector and a power of two of at most 128 sectors per cluster.
    bool hasUsualGeometry() const;
    u32 clusterSize() const { return bytesPerSector * sectorsPerCluster; }
    u64 serialNumber() const;

    // Bytes of an MFT or index record from its signed clusters-per-record
    // byte: n > 0 is n clusters, n < 0 is 2 to the power -n bytes. 0 when the
    // size is below 512 bytes, above 64 KiB or no multiple of 512.
    static u32 recordBytes(s8 n, u32 clusterSize);
    u32 mftRecordSize() const { return recordBytes(clustersPerRecord, clusterSize()); }
    u32 indexRecordSize() const { return recordBytes(clustersPerIndexRecord, clusterSize()); }
};
