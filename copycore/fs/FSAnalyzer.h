#pragma once
#include <vector>
#include "copycore/areas/BlockArea.h"
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/system/String.h"

// File-system type ids.
enum FSTypeId : s32 {
    FS_UNKNOWN = -1,
    FS_FAT12 = 0,
    FS_FAT16 = 1,
    FS_FAT32 = 2,
    FS_NTFS = 3,
    FS_EXT2 = 4,
    FS_EXT3 = 5,
    FS_EXT4 = 6,
};

// A volume's file-system analyser; also the stream of the volume's used areas.
// Block numbers and counts are in blocks of the volume's device.
class FSAnalyzer : public virtual AreaEnumerator, public virtual Object {
public:
    FSAnalyzer() = default;

    // Recognises the volume's file system (FAT, NTFS, ext in that order) and
    // falls back to one area over the whole volume; null only without memory.
    static Ref<FSAnalyzer> detect(const Ref<BlockDev>& volume);

    virtual bool clearBadClusters() = 0;
    virtual u64 getTotalBlocks() = 0;
    virtual u64 getFreeBlocks() = 0;
    virtual u32 getSerialSize() = 0;
    virtual bool getSerial(u8* buffer, u32 size) = 0;
    virtual bool setSerial(const u8* buffer, u32 size) = 0;
    // Each non-null pointer gets a bound in device blocks; true when the volume
    // can be resized in place.
    virtual bool getResizeLimits(u64* minimum, u64* upper, u64* ceiling) = 0;
    virtual bool resize(u64 newSize, u32* progressDone, u32* progressTotal) = 0;
    virtual s32 getType() = 0;
    virtual Ref<String> getLabel() = 0;
    // Why the volume's own record of its used blocks cannot be trusted (a
    // journal to replay, a volume left dirty or hibernated); null when it can.
    // Such a volume is copied every sector and never resized or relocated.
    virtual Ref<String> fullCopyReason() { return nullptr; }
};

// Defaults for the optional operations; total size and type stay abstract.
class FSAnalyzerBase : public virtual FSAnalyzer {
public:
    bool clearBadClusters() override { return false; }
    u64 getFreeBlocks() override { return 0; }
    u32 getSerialSize() override { return 0; }
    bool getSerial(u8*, u32) override { return false; }
    bool setSerial(const u8*, u32) override { return false; }
    bool getResizeLimits(u64* minimum, u64* upper, u64* ceiling) override {
        u64 total = getTotalBlocks();
        if (minimum) *minimum = total;
        if (upper) *upper = total;
        if (ceiling) *ceiling = total;
        return false;
    }
    bool resize(u64, u32*, u32*) override { return false; }
    Ref<String> getLabel() override { return String::create(""); }
    // Boot-sector geometry: the second value is the head count, the third the
    // sectors per track. Only NTFS writes it.
    virtual bool setGeometry(u32 /*v0*/, u32 /*heads*/, u32 /*sectorsPerTrack*/, u32 /*v3*/, u32 /*v4*/, u32 /*v5*/,
                             u32 /*v6*/, u32 /*v7*/) {
        return false;
    }
};

// One fixed area, delivered once per reset.
class SingleAreaFileSystem : public FSAnalyzerBase {
public:
    SingleAreaFileSystem(u64 first, u64 last) : first(first), last(last) {}
    u64 getTotalBlocks() override { return last - first + 1; }
    s32 getType() override { return FS_UNKNOWN; }
    bool next(BlockArea* out) override {
        if (!out) return false;
        if (!available) {
            *out = BlockArea::none();
            return false;
        }
        *out = BlockArea{first, last};
        available = 0;
        return true;
    }
    void reset(bool) override { available = 1; }
    u32 getMergeGap() override { return 0; }
    void setMergeGap(u32) override {}

protected:
    u64 first;
    u64 last;
    u8 available = 1;
};

// The whole volume as one area, for volumes nothing recognises.
class UnknownFileSystem : public SingleAreaFileSystem {
public:
    static Ref<FSAnalyzer> create(const Ref<BlockDev>& volume);

private:
    explicit UnknownFileSystem(u64 blockCount);
};

// A recognised volume that must be copied every sector: its facts (type,
// size, label, serial) are the file system's, its one area is the whole
// volume, and it offers no resize and no relocation.
class FullCopyFileSystem : public SingleAreaFileSystem {
public:
    static Ref<FSAnalyzer> create(const Ref<FSAnalyzer>& inner, const Ref<BlockDev>& volume);

    u64 getTotalBlocks() override { return inner->getTotalBlocks(); }
    u64 getFreeBlocks() override { return inner->getFreeBlocks(); }
    u32 getSerialSize() override { return inner->getSerialSize(); }
    bool getSerial(u8* buffer, u32 size) override { return inner->getSerial(buffer, size); }
    bool setSerial(const u8* buffer, u32 size) override { return inner->setSerial(buffer, size); }
    s32 getType() override { return inner->getType(); }
    Ref<String> getLabel() override { return inner->getLabel(); }
    Ref<String> fullCopyReason() override { return inner->fullCopyReason(); }

private:
    FullCopyFileSystem(const Ref<FSAnalyzer>& inner, u64 blockCount);
    Ref<FSAnalyzer> inner;
};

// What a probe learns from the first bytes of a volume.
struct FSProbeInfo {
    s32 fsType = FS_UNKNOWN;
    u64 totalBlocks = 0;  // in units of blockSize
    u64 freeBlocks = 0;   // 0 when the probe cannot tell
    u32 blockSize = 0;    // FAT, NTFS: bytes per sector; ext: file-system block size
    Ref<String> label;    // empty when the probe reads none
    std::vector<u8> serial;
};

typedef bool (*FSProbeFn)(const u8* data, u32 bytes, FSProbeInfo* out);
typedef Ref<FSAnalyzer> (*FSCreateFn)(const Ref<BlockDev>& volume);

struct FSRegistryRow {
    FSProbeFn probe;  // null ends the table
    FSCreateFn create;
    const char* name;
};

// FAT, NTFS, ext; ended by a row whose probe is null.
extern const FSRegistryRow fsRegistry[];

// Tries each registry probe in order; true at the first that accepts.
bool probeFileSystem(const u8* data, u32 bytes, FSProbeInfo* out);

struct FSTypeRow {
    s32 typeId;  // -1 ends the table
    const char* name;
    u32 smallPartitionType;  // partitions starting below sector 0x1000000
    u32 largePartitionType;
};

extern const FSTypeRow fsTypeTable[];

// Partition type byte for a file system starting at startSector; 0 for unknown ids.
u32 recommendedPartitionType(s32 fsType, u64 startSector);
// The type a re-created partition of that file system gets when the source's
// partition had sourceType: the source's own, when it is one of the file
// system's types and still fits the start (a start from sector 0x1000000 on
// needs the large variant); otherwise the recommended one.
u32 keptPartitionType(s32 fsType, u32 sourceType, u64 startSector);
// "FAT16", "Ext4", ...; empty for unknown ids.
Ref<String> fileSystemTypeName(s32 fsType);
