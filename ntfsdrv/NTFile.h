#pragma once
#include "MFTLoader.h"
#include "platform/filesvc/FileSys.h"

// One file of the volume: its record and the stream of its unnamed $DATA.
class NTFile : public virtual Object {
public:
    // Null when the record cannot be read.
    static Ref<NTFile> open(u32 record, const Ref<MFTLoader>& loader);

    // Bytes read; resident data ends at the value's end, non-resident data at
    // the end of its clusters.
    u64 read(u64 position, u32 count, void* address);
    // A new file: a record with $STANDARD_INFORMATION and an empty $DATA,
    // saved; null when no record can be had.
    static Ref<NTFile> createNew(const Ref<MFTLoader>& loader);
    // Bytes written within the data; times set, record saved. 0 on failure.
    u64 write(u64 position, u32 count, const void* address);
    // The size reached, 0 on failure (nothing changed then).
    u64 setSize(u64 size);
    Ref<FileRecord> fileRecord() const { return rec; }
    u64 allocatedSize() const { return data ? data->allocatedSize() : 0; }
    // Reads the record again: another object may have changed it.
    bool refresh();

    bool hasData() const { return data != nullptr; }
    u64 dataSize() const { return data ? data->dataSize() : 0; }
    u32 recordNumber() const { return rec->number(); }
    u16 linkCount() const { return rec->linkCount(); }
    Ref<RunList> runList() const { return data ? data->runList() : nullptr; }
    u32 clusterSize() const { return loader->context().clusterSize(); }

private:
    NTFile() = default;
    Ref<MFTLoader> loader;
    Ref<FileRecord> rec;
    Ref<AttrStream> data;
};

// The runs of one file's data as the platform's run iterator.
class NTExtentIter : public ExtentIter {
public:
    static Ref<ExtentIter> create(const Ref<RunList>& runs, u32 clusterSize);

    u64 fileOffset() override;
    u64 diskOffset() override;
    u64 length() override;
    u32 runKind() override;
    bool next(u32 kind) override;
    void reset() override { current = -1; }

private:
    NTExtentIter() = default;
    const ClusterRun* run() const;
    s64 current = -1;
    Ref<RunList> runs;
    u32 clusterSize = 0;
};
