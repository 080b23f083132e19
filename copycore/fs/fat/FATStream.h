#pragma once
#include "FATDir.h"

// A file's extent map: its runs in file order, and where each starts in the
// file, in clusters (the first at 0, each next where the one before ends).
struct ExtentMap {
    RunList runs;
    std::vector<u32> starts;

    size_t size() const { return runs.size(); }
    // The clusters the file owns.
    u32 total() const { return runs.empty() ? 0 : starts.back() + u32(runs.back().length); }
};

// Extent-map operations. Indices; the map's size stands for its end.
size_t findRun(const ExtentMap& map, u32 clusterIndex);
size_t splitAt(ExtentMap& map, u32 clusterIndex);
// Appends runs, merging one that continues the last; returns the new total.
u32 appendRuns(ExtentMap& map, const RunList& runs);
// Takes the runs from the index on out of the map.
RunList cutFrom(ExtentMap& map, size_t index);

// A byte stream over a file's cluster chain.
class FATStream : public virtual FATStreamAccess, public virtual InStrm, public virtual OutStrm, public virtual Object {
public:
    static Ref<FATStream> create(const Ref<FATFileSystem>& vol, const Ref<FATDirEntry>& entry, bool readOnly);
    static Ref<FATStream> create(const Ref<FATFileSystem>& vol, const RunList& runs);
    ~FATStream() override;

    u32 read(void* dst, u32 n) override;
    u32 write(const void* src, u32 n) override;
    u64 size() override { return fileSize; }
    void seek(u64 offset, bool relative) override;
    u64 tell() override { return position; }
    void truncate() override;
    void setAttribute(const Ref<String>& name, const Ref<String>& value) override;
    const RunList& runs() override { return map.runs; }

    Ref<FATDirEntry> dirEntry() const { return entry; }
    bool isReadOnly() const { return readOnly != 0; }
    void makeWritable() { readOnly = 0; }
    Ref<FATFileSystem> volumeRef() const { return volume.get(); }

private:
    FATStream() = default;
    u32 transfer(u8* dst, const u8* src, u32 n, const Ref<FATFileSystem>& vol);
    WeakRef<FATFileSystem> volume;
    ExtentMap map;
    u32 position = 0;
    u32 fileSize = 0;
    Ref<FATDirEntry> entry;
    u8 readOnly = 0;
};
