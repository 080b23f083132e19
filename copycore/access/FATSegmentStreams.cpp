/*
 * Supplies the FAT side of segmented reading and writing: the base classes drive the hooks here,
 * and the hooks act on one open stream at a time. A null stream means that no segment is open, and
 * dropping the reference is how a segment is let go. The position lives in the stream itself, so
 * no separate counter has to be kept in step with it.
 */
#include "SegmentStreams.h"
#include "copycore/fs/fat/FATVolume.h"

namespace {

class FATSegmentWriter : public SegmentWriterBase {
public:
    FATSegmentWriter(const Ref<FATVolume>& volume, const Ref<String>& path, u64 limit)
        : SegmentWriterBase(path, limit), volume(volume) {}
    // Called here and not left to the base destructor, because by then the overrides and the
    // stream of this class are gone and virtual calls no longer reach them.
    ~FATSegmentWriter() override { finish(); }

protected:
    bool hasSegment() override { return bool(stream); }
    void endSegment() override { stream = nullptr; }
    bool beginSegment(const Ref<String>& name) override {
        stream = volume->openFile(name, FAT_OPEN_WRITE | FAT_OPEN_CREATE);
        if (!stream) return false;
        // an older file of that name keeps none of its bytes
        stream->seek(0, false);
        // Cuts at the stream's current position, which is why the seek to 0 has to come first.
        stream->truncate();
        return true;
    }
    u32 writeSegment(const u8* data, u32 n) override { return stream->write(data, n); }
    void emptySegment(const Ref<String>& name) override {
        // Opened without FAT_OPEN_CREATE, so a segment that does not exist is not brought into
        // being just to be emptied.
        Ref<FATStreamAccess> old = volume->openFile(name, FAT_OPEN_WRITE);
        if (!old) return;
        old->seek(0, false);
        old->truncate();
    }

private:
    Ref<FATVolume> volume;
    Ref<FATStreamAccess> stream;
};

class FATSegmentReader : public SegmentReaderBase {
public:
    FATSegmentReader(const Ref<FATVolume>& volume, const Ref<String>& path) : SegmentReaderBase(path), volume(volume) {}

protected:
    bool hasSegment() override { return bool(stream); }
    bool openSegment(const Ref<String>& name) override {
        // Lets go of the previous segment before the next is opened, so the two are not held
        // together by this reader.
        stream = nullptr;
        stream = volume->openFile(name, 1);
        if (stream) stream->seek(0, false);
        return bool(stream);
    }
    u32 readSegment(u8* dst, u32 want) override { return stream->read(dst, want); }
    u64 advanceSegment(u64 n) override {
        u64 at = stream->tell();
        stream->seek(at + stepWithin(at, stream->size(), n), false);
        // Reports the distance the stream really moved, read back after the seek, and not the
        // distance asked for.
        return stream->tell() - at;
    }
    void closeSegment() override { stream = nullptr; }
    u64 segmentSize() override { return stream ? stream->size() : 0; }
    u64 segmentPosition() override { return stream ? stream->tell() : 0; }
    bool fillsWholeBuffer() override { return true; }

private:
    Ref<FATVolume> volume;
    Ref<FATStreamAccess> stream;
};

}  // namespace

Ref<InFilter> createFATSegmentReader(const Ref<FATVolume>& volume, const Ref<String>& path) {
    if (!volume) return nullptr;
    return Ref<InFilter>(new FATSegmentReader(volume, path));
}

Ref<OutFilter> createFATSegmentWriter(const Ref<FATVolume>& volume, const Ref<String>& path, u64 limit) {
    if (!volume) return nullptr;
    return Ref<OutFilter>(new FATSegmentWriter(volume, path, limit));
}
