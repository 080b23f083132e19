#pragma once
#include "FATDir.h"

// Extent-map operations on a run list ordered by fileOffset. Indices; the map's
// size stands for its end.
size_t findRun(const RunList& map, u32 clusterIndex);
size_t splitAt(RunList& map, u32 clusterIndex);
// Appends runs, merging one that continues the last; returns the new total.
u32 appendRuns(RunList& map, const RunList& runs);
u32 mapTotal(const RunList& map);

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
    const RunList& runs() override { return map; }

    Ref<FATDirEntry> dirEntry() const { return entry; }
    bool isReadOnly() const { return readOnly != 0; }
    void makeWritable() { readOnly = 0; }
    Ref<FATFileSystem> volumeRef() const { return volume.get(); }

private:
    FATStream() = default;
    u32 transfer(u8* dst, const u8* src, u32 n, const Ref<FATFileSystem>& vol);
    WeakRef<FATFileSystem> volume;
    RunList map;
    u32 position = 0;
    u32 fileSize = 0;
    Ref<FATDirEntry> entry;
    u8 readOnly = 0;
};
