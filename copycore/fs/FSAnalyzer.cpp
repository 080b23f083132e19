/*
 * Chooses the analyser for a volume and maps file-system ids to names and partition type bytes.
 * detect works on the device itself and takes the first of FAT, NTFS and ext that accepts it,
 * while probeFileSystem makes the same ordered choice from bytes already in memory by walking
 * fsRegistry. NTFS and ext analysers then go through checked, which may wrap them so that their
 * single area is the whole volume; a FAT analyser is returned as it is. Both tables are walked
 * without a length, so their last rows must stay in place.
 */
#include "FSAnalyzer.h"
#include "ProbeExt.h"
#include "ProbeNtfs.h"
#include "copycore/log/Logger.h"
#include "fat/FATFileSystem.h"

const FSRegistryRow fsRegistry[] = {
    {FATFileSystem::probe, FATFileSystem::create, "FAT"},
    {probeNtfs, createNtfsAnalyzer, "NTFS"},
    {probeExt, createExtAnalyzer, "Ext"},
    {nullptr, nullptr, nullptr},
};

const FSTypeRow fsTypeTable[] = {
    {FS_NTFS, "NTFS", 0x07, 0x07},   {FS_FAT16, "FAT16", 0x06, 0x0E}, {FS_FAT32, "FAT32", 0x0B, 0x0C},
    {FS_EXT3, "Ext3", 0x83, 0x83},   {FS_EXT4, "Ext4", 0x83, 0x83},   {FS_EXT2, "Ext2", 0x83, 0x83},
    {FS_FAT12, "FAT12", 0x01, 0x01}, {FS_UNKNOWN, nullptr, 0, 0},
};

bool probeFileSystem(const u8* data, u32 bytes, FSProbeInfo* out) {
    for (const FSRegistryRow* row = fsRegistry; row->probe; row++)
        if (row->probe(data, bytes, out)) return true;
    return false;
}

namespace {
const FSTypeRow* findType(s32 fsType) {
    const FSTypeRow* row = fsTypeTable;
    while (row->typeId != FS_UNKNOWN && row->typeId != fsType) row++;
    // The loop also stops on the end row, and a search for FS_UNKNOWN would match it; the second
    // test turns both cases into null, so callers never see the end row's null name.
    return row->typeId == fsType && row->typeId != FS_UNKNOWN ? row : nullptr;
}
}

u32 recommendedPartitionType(s32 fsType, u64 startSector) {
    const FSTypeRow* row = findType(fsType);
    if (!row) return 0;
    // FAT16 starting at sector 2048 gets 0x06, and starting at 0x1000000 it gets 0x0E.
    return startSector >= 0x1000000 ? row->largePartitionType : row->smallPartitionType;
}

u32 keptPartitionType(s32 fsType, u32 sourceType, u64 startSector) {
    const FSTypeRow* row = findType(fsType);
    if (!row) return 0;
    // The large variant is valid at any start, so it is kept first: FAT32 with 0x0C at sector 2048
    // stays 0x0C. A source of 0x0B at 0x1000000 fails both tests and becomes 0x0C.
    if (sourceType == row->largePartitionType) return sourceType;
    if (sourceType == row->smallPartitionType && startSector < 0x1000000) return sourceType;
    return recommendedPartitionType(fsType, startSector);
}

Ref<String> fileSystemTypeName(s32 fsType) {
    const FSTypeRow* row = findType(fsType);
    return String::create(row ? row->name : "");
}

// The last block is inclusive: 1000 blocks give the area 0 to 999.
UnknownFileSystem::UnknownFileSystem(u64 blockCount) : SingleAreaFileSystem(0, blockCount - 1) {}

Ref<FSAnalyzer> UnknownFileSystem::create(const Ref<BlockDev>& volume) {
    if (!volume) return nullptr;
    return Ref<FSAnalyzer>(new UnknownFileSystem(volume->blockCount()));
}

FullCopyFileSystem::FullCopyFileSystem(const Ref<FSAnalyzer>& inner, u64 blockCount)
    : SingleAreaFileSystem(0, blockCount - 1), inner(inner) {}

Ref<FSAnalyzer> FullCopyFileSystem::create(const Ref<FSAnalyzer>& inner, const Ref<BlockDev>& volume) {
    // With zero blocks, blockCount - 1 would wrap round to the largest u64, so an empty volume
    // keeps its own analyser.
    if (!inner || !volume || volume->blockCount() == 0) return inner;
    return Ref<FSAnalyzer>(new FullCopyFileSystem(inner, volume->blockCount()));
}

namespace {
// A volume whose used-block record cannot be trusted is copied every sector.
Ref<FSAnalyzer> checked(const Ref<FSAnalyzer>& fs, const Ref<BlockDev>& volume) {
    // A null analyser gives a null reason and is handed back as null.
    Ref<String> reason = fs ? fs->fullCopyReason() : nullptr;
    if (!reason) return fs;
    logAt(LOG_WARNING)->str(reason).str(": every sector is copied; the volume is neither resized nor relocated").endl();
    return FullCopyFileSystem::create(fs, volume);
}
}  // namespace

Ref<FSAnalyzer> FSAnalyzer::detect(const Ref<BlockDev>& volume) {
    logAt(LOG_INFO)->str("Probing for FAT...").endl();
    Ref<FATFileSystem> fat = FATFileSystem::checkMount(volume);
    if (fat) {
        switch (fat->getType()) {
        case FS_FAT12: logAt(LOG_INFO)->str("Detected FAT12").endl(); break;
        case FS_FAT16: logAt(LOG_INFO)->str("Detected FAT16").endl(); break;
        case FS_FAT32: logAt(LOG_INFO)->str("Detected FAT32").endl(); break;
        default: break;
        }
        return fat;
    }
    logAt(LOG_INFO)->str("Probing for NTFS...").endl();
    Ref<FSAnalyzer> ntfs = createNtfsAnalyzer(volume);
    if (ntfs) {
        logAt(LOG_INFO)->str("Detected NTFS").endl();
        return checked(ntfs, volume);
    }
    logAt(LOG_INFO)->str("Probig for ext2/ext3...").endl();
    Ref<FSAnalyzer> ext = createExtAnalyzer(volume);
    if (ext) {
        switch (ext->getType()) {
        case FS_EXT2: logAt(LOG_INFO)->str("Detected ext2").endl(); break;
        case FS_EXT3: logAt(LOG_INFO)->str("Detected ext3").endl(); break;
        case FS_EXT4: logAt(LOG_INFO)->str("Detected ext4").endl(); break;
        default: break;
        }
        return checked(ext, volume);
    }
    logAt(LOG_INFO)->str("Filesystem not recognized").endl();
    return UnknownFileSystem::create(volume);
}
