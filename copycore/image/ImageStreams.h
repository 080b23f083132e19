#pragma once
#include "copycore/access/FileAccessorFactory.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/image/ImageContainer.h"

class ImageFileWriter;

// The output through which one stream's data file is written; its release
// records the stream's final descriptor in the container.
class ImageStreamWriter : public OutFilterBase {
public:
    static Ref<ImageStreamWriter> create(const Ref<ImageFileWriter>& store, const Ref<String>& name, u64 start,
                                         StreamKind kind);
    ~ImageStreamWriter() override;

    void setBlockCount(u64 v) { blockCount = v; }
    void setHighestBlock(u64 v) { highestBlock = v; }
    void markComplete() { complete = 1; }
    void setLength(u64 v) { length = v; }
    void addTagged(const Ref<TaggedObject>& object) { tagged->add(object); }
    void addIndexRecord(u64 position, u64 firstBlock);
    bool hasData() const { return bool(inner); }
    // A write to the data file fell short: the stream cannot be complete.
    bool writeFailed() const { return failed != 0; }
    // After the end of the data: all of it reached the data file.
    bool allWritten() override;

protected:
    void getBufferImpl(Ref<MemOutStream>* buffer) override;
    u32 commitImpl(u32 n) override;
    void eofImpl() override;

private:
    ImageStreamWriter(const Ref<ImageFileWriter>& store, const Ref<String>& name, u64 start, StreamKind kind);
    Ref<OutFilter> inner;
    Ref<ImageFileWriter> store;
    Ref<String> name;
    u64 start, length = 0, blockCount = 0, highestBlock = 0;
    StreamKind kind;
    u8 complete = 0;
    u8 failed = 0;
    Ref<TaggedList> tagged;
    Ref<OutFilter> index;
};

// The input through which one stream's data file is read, with the stream's
// figures from its descriptor. The data ends at the recorded length of a
// complete stream, so segment files left by an older image are never read.
class ImageStreamReader : public InFilterBase {
public:
    // Null when the descriptor's name cannot stand as a file name in the folder.
    static Ref<ImageStreamReader> create(const Ref<FileAccessorFactory>& accessor, const Ref<String>& folderPath,
                                         const Ref<StreamDescriptor>& descriptor);

    u64 start() const { return streamStart; }
    u64 length() const { return streamLength; }
    u64 blockCount() const { return blocks; }
    bool isPartitionStream() const { return streamKind == STREAM_PARTITION || streamKind == STREAM_BOOT_PARTITION; }
    u64 highestBlock() const { return highest; }
    bool isRaw() const { return streamKind == STREAM_RAW; }
    u64 volumeSectors();
    u32 sourceSectorSize() const { return sectorSize; }
    s32 fileSystemType();
    Ref<String> volumeLabel();
    std::vector<u8> volumeSerial();
    StreamKind kind() const { return streamKind; }
    Ref<TaggedObject> findTagged(u32 tag) { return tagged->find(tag, 0); }
    // From now on the data files are read a piece ahead on a thread of the
    // reader's own, for a pass that decodes what it reads; before the first read.
    void readAhead();

protected:
    void getDataImpl(Ref<MemInStream>* buffer, u32 max) override;
    void consumeImpl(u32 n) override;
    u32 readAll(void* dst, u32 n) override;
    u64 skipImpl(u64 n) override;

private:
    ImageStreamReader() = default;
    bool probeVolume();
    Ref<InFilter> inner;
    u64 streamStart = 0, streamLength = 0, blocks = 0, highest = 0;
    StreamKind streamKind = STREAM_OTHER;
    u32 sectorSize = 512;
    u64 consumed = 0;
    u64 limit = ALL_ONES64;
    Ref<MemInStream> view;
    FSProbeInfo probe;
    u8 probed = 0;
    Ref<TaggedList> tagged;
};
