#pragma once
#include "copycore/image/ImageDescriptor.h"
#include "copycore/image/ImageStreams.h"
#include "platform/system/Thd.h"

// What the backup writes an image through.
class ImageStorage : public virtual Object {
public:
    virtual Ref<ImageStreamWriter> createStreamWriter(const Ref<String>& name, u64 start, StreamKind kind) = 0;
    virtual u64 freeSectors() = 0;
    virtual Ref<String> folderPath() = 0;
};

// Creates an image folder and records its streams in the container.
class ImageFileWriter : public ImageStorage {
public:
    // Null when name cannot stand as one folder name.
    static Ref<ImageFileWriter> create(const Ref<FileAccessorFactory>& accessor, const Ref<String>& folder,
                                       const Ref<String>& name, bool compressed, u32 sectorSize);

    Ref<ImageStreamWriter> createStreamWriter(const Ref<String>& name, u64 start, StreamKind kind) override;
    u64 freeSectors() override { return accessor->freeSectors(); }
    Ref<String> folderPath() override { return path; }
    // Null when the name is no plain file name or the file cannot be created.
    Ref<OutFilter> createDataFile(const Ref<String>& name);
    void finishStream(const Ref<String>& name, u64 start, StreamKind kind, u64 length, u64 blockCount, u64 highestBlock,
                      bool complete, const Ref<TaggedList>& tagged);
    // False when the container file could not be written whole.
    bool writeContainer();
    // The image is left unfinished: unless a stream of it is incomplete
    // already, an empty incomplete stream records that, so that an image
    // stopped between two streams never reads as whole.
    void markUnfinished();
    // The container's comment record.
    void setComment(const Ref<String>& text);
    Ref<ImageContainer> getContainer() const { return container; }
    // Some container or data write fell short: the image is not usable.
    bool hasFailed() const { return failed != 0; }

private:
    ImageFileWriter() = default;
    void writeDecoration(const char* fileName, const char* embedded);
    Ref<FileAccessorFactory> accessor;
    Ref<ImageContainer> container;
    Ref<String> path;
    Ref<Mon> lock;
    u8 failed = 0;
};

class ImageStreamEnumerator;

// Opens an image folder and hands out its streams and its descriptor.
class ImageFileReader : public virtual Object {
public:
    static Ref<ImageFileReader> create(const Ref<FileAccessorFactory>& accessor, const Ref<String>& folder,
                                       const Ref<String>& name);
    Ref<ImageStreamReader> openStream(u32 index);
    Ref<ImageContainer> container() const { return image; }
    Ref<ImageDescriptor> descriptor();
    Ref<ImageStreamEnumerator> streams();

private:
    ImageFileReader() = default;
    Ref<ImageContainer> image;
    Ref<FileAccessorFactory> accessor;
    Ref<String> path;
};

class ImageStreamEnumerator : public virtual Object {
public:
    explicit ImageStreamEnumerator(const Ref<ImageFileReader>& reader) : reader(reader) {}
    Ref<ImageStreamReader> current() { return reader->openStream(index); }
    void next() { index += 1; }
    bool valid() { return bool(current()); }

private:
    u32 index = 0;
    Ref<ImageFileReader> reader;
};
