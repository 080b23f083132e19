#pragma once
#include <vector>
#include "NTFSAnalyzer.h"

// The analyser's state, shared by the files that implement its operations.
class NTFSAnalyzerImpl : public NTFSAnalyzer {
public:
    explicit NTFSAnalyzerImpl(const Ref<NTFSBootVolume>& volume);
    bool isValid() const { return valid; }

    // FSAnalyzer
    bool clearBadClusters() override;
    u64 getTotalBlocks() override;
    u64 getFreeBlocks() override;
    u32 getSerialSize() override { return 8; }
    bool getSerial(u8* buffer, u32 size) override;
    bool setSerial(const u8* buffer, u32 size) override;
    bool getResizeLimits(u64* minimum, u64* upper, u64* ceiling) override;
    bool resize(u64 newSize, u32* progressDone, u32* progressTotal) override;
    s32 getType() override { return FS_NTFS; }
    Ref<String> getLabel() override;
    Ref<String> fullCopyReason() override;
    bool setGeometry(u32 v0, u32 heads, u32 sectorsPerTrack, u32 v3, u32 v4, u32 v5, u32 v6, u32 v7) override;

    // AreaEnumerator
    bool next(BlockArea* out) override;
    void reset(bool usedOnly) override;
    u32 getMergeGap() override { return mergeGap; }
    void setMergeGap(u32 gap) override { mergeGap = gap; }

    // NTFSAnalyzer
    Ref<NTFSBootVolume> volume() override { return vol; }
    Ref<NTFSMftReader> mftReader() override { return mft; }
    u32 version() override { return ver; }
    Ref<NTFSBitmapWindow> clusterBitmap() override { return bitmap; }
    bool isBadCluster(u64 cluster) override;
    NTFSRunList allocateClusters(u64 hint, u32 count, bool acceptPieces) override;

private:
    // Set bits among the first C bits of $Bitmap, and the highest of them
    // (all ones when none); bits that cannot be read count as set.
    u64 countUsed(u64* highest);
    void loadBadRuns();
    bool grow(u64 n, u64 sectors, u32* progressDone, u32* progressTotal);
    bool shrink(u64 n, u64 sectors);
    // Encode the runs into the attribute and write its record back.
    bool writeBitmapRecord(const NTFSRunList& runs, u64 bytes);
    bool writeBadRecord(const NTFSRunList& bad);
    bool sparseWithLcn() const { return ver < 0x300; }
    void reopenBitmap();
    // "/hiberfil.sys" begins with the header of a saved session.
    bool hibernated();

    Ref<NTFSBootVolume> vol;
    u64 position = 0;
    u32 mergeGap = 256;
    u32 ver = 0;
    u16 volumeFlags = 0;
    u8 hibernation = 0;  // 0 not checked, 1 no, 2 yes
    u64 freeCache = ALL_ONES64;
    u8 usedOnly = 1;
    Ref<NTFSMftReader> mft;
    Ref<NTFSRecord> bitmapRecord;
    Ref<NTFSAttribute> bitmapData;
    Ref<NTFSRecord> badClusRecord;
    Ref<NTFSAttribute> badAttribute;
    Ref<NTFSAttributeStream> bitmapStream;
    Ref<NTFSBitmapWindow> bitmap;
    // The allocated runs of "$Bad" as VCN ranges [first, end), ascending.
    std::vector<std::pair<u64, u64>> badRuns;
    bool valid = false;
};

// The name "$Bad" of the bad-cluster data attribute.
extern const std::u16string NTFS_BAD_NAME;
