#pragma once
#include <memory>
#include "FATCaches.h"
#include "FATLayout.h"
#include "FATVolume.h"
#include "platform/sysint/RTC.h"
#include "platform/system/Thd.h"

class FATDir;
class FATDirEntry;
class FATStream;
struct FATOpenFiles;
class FATDefragScheme;
class FATResizer;

// One mounted FAT12, FAT16 or FAT32 volume. Sector numbers are relative to the
// start of the volume; cluster numbers start at 2.
class FATFileSystem : public virtual FATVolume,
                      public virtual FSAnalyzer,
                      public virtual AreaEnumerator,
                      public virtual Object {
public:
    static bool probe(const u8* data, u32 bytes, FSProbeInfo* out);
    // Mounts the volume; null when it is not a usable FAT volume.
    static Ref<FATFileSystem> checkMount(const Ref<BlockDev>& volume);
    static Ref<FSAnalyzer> create(const Ref<BlockDev>& volume);

    ~FATFileSystem() override;

    // kind 0: free, 1: end of chain, 2: bad cluster, other: all ones.
    virtual u32 markerValue(u32 kind) = 0;
    virtual u32 getFatEntry(u32 cluster) = 0;
    virtual bool setFatEntry(u32 cluster, u32 value) = 0;
    virtual u32 serialOffset() = 0;
    virtual Ref<FATDir> rootDir() = 0;
    virtual u32 minClusterCount() = 0;
    bool isMounted() const { return mounted != 0; }
    u32 getFirstDataSector() const { return firstDataSector; }
    bool setBootGeometry(u32 ignored, u16 heads, u16 sectorsPerTrack, u32 i1, u32 i2, u32 i3, u32 i4,
                         u32 hiddenSectors);
    // Allocates count clusters, linked after previous (0: a new chain).
    virtual RunList allocateClusters(u32 count, u32 previous);
    // Frees the runs and ends the chain at newLast when it is a cluster.
    virtual void freeRuns(const RunList& runs, u32 newLast);

    RunList followChain(u32 firstCluster);
    u32 readCluster(u8* dst, u32 cluster, u32 offset, u32 length);
    u32 writeCluster(const u8* src, u32 cluster, u32 offset, u32 length);
    // Directory-region I/O through the sector window, under the monitor.
    u32 readSectors(u64 sector, u32 offset, u8* dst, u32 length);
    u32 writeSectors(u64 sector, u32 offset, const u8* src, u32 length);
    u32 lastUsedCluster();
    // Every sector of the first FAT could be read: its entries say which
    // clusters are in use. Checked once per mount.
    bool fatReadable();
    // The steps of next.
    void advanceAreaState();
    bool nextDataArea(BlockArea* out);
    // The relocation plan for copying this volume to a target of limit sectors.
    Ref<FATDefragScheme> createDefragScheme(u32 ignored1, u32 ignored2, u64 limit);
    // The boot-sector values the volume was mounted with.
    FATGeometry geometry() const;

    // FSAnalyzer
    bool clearBadClusters() override;
    u64 getTotalBlocks() override { return totalSectors; }
    u64 getFreeBlocks() override;
    u32 getSerialSize() override { return 4; }
    bool getSerial(u8* buffer, u32 size) override;
    bool setSerial(const u8* buffer, u32 size) override;
    bool getResizeLimits(u64* minimum, u64* upper, u64* ceiling) override;
    bool resize(u64 newSize, u32* progressDone, u32* progressTotal) override;
    Ref<String> getLabel() override;

    // AreaEnumerator
    bool next(BlockArea* out) override;
    void reset(bool usedOnly) override;
    u32 getMergeGap() override { return mergeGap; }
    void setMergeGap(u32 gap) override { mergeGap = gap; }

    // FATVolume
    Ref<FATStreamAccess> openFile(const Ref<String>& path, u32 flags) override;
    bool sync() override;
    Ref<FATDirListing> openDirectory(const Ref<String>& path, u32 flags) override;

    // Geometry for the directory and stream code.
    u32 clusterSize() const { return sectorsPerCluster * bytesPerSector; }
    u32 getBytesPerSector() const { return bytesPerSector; }
    u32 getSectorsPerCluster() const { return sectorsPerCluster; }
    u32 getClusterCount() const { return clusterCount; }
    u32 getReservedSectors() const { return reservedSectors; }
    u32 getFatCount() const { return fatCount; }
    u32 getFatSize() const { return fatSize; }
    u32 getRootEntries() const { return rootEntries; }
    u32 getTotalSectors() const { return totalSectors; }
    Ref<BlockDev> device() const { return volume; }
    Ref<Mon> monitor() const { return lock; }
    DateTime now() const { return clock->now(); }
    // A cluster number that lies on the volume.
    bool validCluster(u32 c) const { return c >= 2 && u64(c) < u64(clusterCount) + 2; }

protected:
    explicit FATFileSystem(const Ref<BlockDev>& device);
    // Called before the first change of the FAT.
    virtual void beforeFirstChange() {}
    // The FATs or the root region have moved (a grow): layout-bound objects are rebuilt.
    virtual void layoutChanged() {}
    // Where a new chain's free-cluster search starts.
    virtual u32 allocationStart() { return 2; }
    u8* fatByte(u32 copy, u64 byteOffset, bool forWrite);
    // FAT16 and FAT32 entries: width 2 or 4 bytes.
    u32 getWideEntry(u32 c, u32 width);
    bool setWideEntry(u32 c, u32 value, u32 width);
    u32 clusterIO(u8* dst, const u8* src, u32 cluster, u32 offset, u32 length);
    Ref<FATStream> lookup(const Ref<FATDir>& dir, const Ref<String>& name, bool writable);
    void registerStream(const Ref<FATStream>& stream);
    Ref<FATDir> walk(const Ref<String>& path, u32* leafStart);
    Ref<FATDir> openSubDir(const Ref<FATStream>& stream);
    void noteFatChange();
    void giveBack(RunList& taken, u32 previous);
    void releaseCaches();

    std::vector<std::unique_ptr<BlockCache>> fatCaches;
    std::unique_ptr<SectorWindow> window;
    Ref<Mon> lock;
    std::unique_ptr<FATOpenFiles> openFiles;
    u32 areaState = 0;
    Ref<BlockDev> volume;
    u32 mergeGap = 32;
    u32 areaCursor = 0;
    u32 bytesPerSector = 0;
    u32 reservedSectors = 0;
    u32 sectorsPerCluster = 0;
    u32 firstDataSector = 0;
    u32 totalSectors = 0;
    u32 fatCount = 0;
    u32 fatSize = 0;
    u32 rootEntries = 0;
    u32 clusterCount = 0;
    u32 freeSectorsCache = ALL_ONES32;
    u32 lastUsedCache = ALL_ONES32;
    Ref<RTC> clock;
    u8 usedOnly = 1;
    u8 mounted = 0;
    u8 fatChanged = 0;
    u8 fatCheck = 0;  // 0 not checked, 1 readable, 2 not

    friend class FATResizer;
};

// The type id the boot sector of the volume shows; -1 when it is not FAT.
s32 readBootType(const Ref<BlockDev>& volume);
