#pragma once
#include <vector>
#include "platform/blockdevsvc/BlockDev.h"
#include "copycore/mbrhelper/MbrHelper.h"
#include "partition/Disk.h"
#include "partition/Partition.h"
#include "platform/randomgen/Random.h"

// The geometry the CHS steps use; set when all four fields are non-zero.
struct ChsGeometry {
    u32 cylinders = 0;
    u32 heads = 0;
    u32 sectorsPerTrack = 0;
    u32 mode = 0;
    bool isSet() const { return cylinders && heads && sectorsPerTrack && mode; }
};

// The steps of one MbrHelper::process call; lives only during that call.
class MBRHelperImpl {
public:
    MBRHelperImpl(const Ref<CopySource>& source, const Ref<Medium>& target, const Ref<Disk>& targetDisk,
                  const Ref<Partition>& sourcePartition, const Ref<Partition>& targetPartition, ChsGeometry geometry,
                  bool volumesIncomplete);

    bool adjustPartitionType(u32 type);
    bool resizePartition(u64 newSize);
    bool adjustMBRCHS();
    bool changeMBRWinIDAndBCD();
    bool adjustBSOffset();
    bool patchLBA();
    bool adjustBSCHS();
    bool changeTargetVolumeID();

private:
    enum class BootStep { OFFSET, LBA, CHS, SERIAL };
    // The step on the target partition alone, or on every partition it takes.
    bool forPartitions(BootStep step);
    bool onPartition(BootStep step, const Ref<Partition>& part);
    bool onVolume(BootStep step, const Ref<Partition>& part);
    // The table sector holding the partition's entry, and where the entry lies in it.
    bool readTableSector(const Ref<Partition>& part, std::vector<u8>* sector, u32* entryOffset);
    bool writeTableSector(const Ref<Partition>& part, const std::vector<u8>& sector);
    // Offset pairs of source and target partitions, by rank; false when the
    // partition counts differ.
    bool offsetPairs(std::vector<std::pair<u64, u64>>* pairs);
    // The boot configuration and mounted devices of one NTFS volume; true
    // when the volume is none or every edit made was written.
    bool editVolume(const Ref<BlockDev>& device, const std::vector<std::pair<u64, u64>>& pairs, u32 oldSignature,
                    u32 newSignature);

    Ref<CopySource> source;
    Ref<Medium> target;
    Ref<Disk> targetDisk;
    Ref<Partition> sourcePartition;
    Ref<Partition> targetPartition;
    ChsGeometry geometry;
    bool volumesIncomplete;
};

// The library's one random generator, made on first use.
Ref<Random> mbrRandom();
// A draw from 0 to bound, the bound included.
u32 drawBounded(u32 bound);

// Sanity bound of a block size the steps buffer.
constexpr u32 MBR_MAX_BLOCK_SIZE = 0x10000;
