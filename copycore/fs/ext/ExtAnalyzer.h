#pragma once
#include <set>
#include <vector>
#include "EXT2FileSystem.h"
#include "ExtSuperblock.h"

// One block group as its descriptor gives it (block numbers in file-system blocks).
struct ExtGroup {
    u64 blockBitmap;
    u64 inodeBitmap;
    u64 inodeTable;
    u8 bitmapInitialised;  // descriptor flags bit 1 clear
    u8 tableInitialised;   // descriptor flags bit 0 clear
};

class ExtAnalyzer : public EXT2FileSystem {
public:
    ExtAnalyzer(const Ref<BlockDev>& volume, const ExtGeometry& geometry, const u8* superblock);
    bool isValid() const { return valid != 0; }

    u64 getTotalBlocks() override;
    u64 getFreeBlocks() override;
    u32 getSerialSize() override { return 16; }
    bool getSerial(u8* buffer, u32 size) override;
    bool getResizeLimits(u64* minimum, u64* upper, u64* ceiling) override;
    bool resize(u64 newSize, u32* progressDone, u32* progressTotal) override;
    s32 getType() override { return geo.typeId(); }
    Ref<String> getLabel() override;
    Ref<String> fullCopyReason() override;

    bool next(BlockArea* out) override;
    void reset(bool usedOnly) override;
    u32 getMergeGap() override { return mergeGap; }
    void setMergeGap(u32 gap) override { mergeGap = gap; }

    bool resizeExternal(u64 newSize, u32* progressDone, u32* progressTotal, const Ref<String>& device,
                        u64 offset) override;

    // The bad-block list, sorted and merged, in file-system blocks.
    const std::vector<BlockArea>& badBlockList() const { return badBlocks; }

private:
    // One file-system block into out (blockSize bytes); false when outside the
    // volume or unreadable.
    bool readBlock(u64 block, u8* out);
    void readGroups();
    void readBadBlocks();
    bool analyzeGroup(u32 group);
    void synthesiseBitmap(u32 group, u64 base, u32 limit, u8* bitmap);
    void collectMetadata();
    bool isBad(u64 block) const;
    // Bad-block inode walks.
    void addBadRange(u64 first, u64 last);
    bool walkExtents(const u8* node, u32 nodeBytes, u32 level);
    void walkList(const u8* numbers, u32 count, u32 depth);

    u32 mergeGap = 256;
    u32 groupIndex = 0;
    u32 groupCount;
    Ref<BlockDev> device;
    u8 valid = 1;
    u8 usedOnly = 1;
    ExtGeometry geo;
    u32 deviceBlockSize;
    u8 superblock[1024];
    std::vector<ExtGroup> groups;
    std::vector<BlockArea> groupAreas;
    std::vector<BlockArea> badBlocks;
    size_t cursor = 0;

    // Where every group's bitmaps and inode table lie, sorted; built when the
    // first group with an uninitialised bitmap is met.
    std::vector<BlockArea> metadata;
    u64 longestMetadata = 0;
    bool metadataBuilt = false;
    // Bad-block walk bounds.
    std::set<u64> visitedLists;
    u32 listBlocksRead = 0;
};
