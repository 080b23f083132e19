/*
 * Supplies the host file calls beneath the segmented reader and writer bases. Each class holds at
 * most one open segment, as a handle where 0 means none, with a position that moves by the bytes
 * read, written or skipped. Segment names come in from the base classes; the overrides here only
 * open, fill, walk and close the file so named.
 */
#include "SegmentStreams.h"
#include "platform/winbridge/W32FileSys.h"

namespace {

class W32SegmentWriter : public SegmentWriterBase {
public:
    W32SegmentWriter(const Ref<String>& path, const Ref<W32FileSys>& fs, u64 limit)
        : SegmentWriterBase(path, limit), fs(fs) {}
    // Called here and not left to the base destructor: by then fs and handle are gone, and virtual
    // calls no longer reach these overrides.
    ~W32SegmentWriter() override { finish(); }

protected:
    bool hasSegment() override { return handle != 0; }
    void endSegment() override {
        if (!handle) return;
        fs->close(handle);
        handle = 0;
    }
    bool beginSegment(const Ref<String>& name) override {
        const std::string& p = name->str();
        size_t at = p.rfind('\\');
        if (at != std::string::npos) {
            u32 dir = fs->open(String::create(p.substr(0, at)), W32FileSys::KIND_DIRECTORY, true);
            if (!dir) return false;
            // The result is not needed: the open below decides whether the segment can be used, be
            // it new or already there.
            fs->create(dir, String::create(p.substr(at + 1)), W32FileSys::KIND_FILE);
            fs->close(dir);
        }
        handle = fs->open(name, W32FileSys::KIND_FILE, true);
        if (!handle) return false;
        // An older, longer file of this name would otherwise keep its tail behind the new bytes.
        fs->setSize(handle, 0);
        position = 0;
        return true;
    }
    u32 writeSegment(const u8* data, u32 n) override {
        u32 k = fs->write(handle, position, n, data);
        position += k;
        return k;
    }
    void emptySegment(const Ref<String>& name) override {
        // Opening creates nothing: only an existing segment is cut.
        u32 h = fs->open(name, W32FileSys::KIND_FILE, true);
        if (!h) return;
        fs->setSize(h, 0);
        fs->close(h);
    }

private:
    Ref<W32FileSys> fs;
    u32 handle = 0;
    u64 position = 0;
};

class W32SegmentReader : public SegmentReaderBase {
public:
    W32SegmentReader(const Ref<String>& path, const Ref<W32FileSys>& fs) : SegmentReaderBase(path), fs(fs) {
        // The base constructor could not do this: virtual calls reach these overrides, and fs is
        // set, only once this body runs.
        openNext();
    }
    ~W32SegmentReader() override {
        if (handle) fs->close(handle);
    }

protected:
    bool hasSegment() override { return handle != 0; }
    bool openSegment(const Ref<String>& name) override {
        // The old handle is closed before it is overwritten, or nothing could close it later.
        if (handle) fs->close(handle);
        handle = fs->open(name, W32FileSys::KIND_FILE, false);
        position = 0;
        return handle != 0;
    }
    u32 readSegment(u8* dst, u32 want) override {
        u32 k = fs->read(handle, position, want, dst);
        if (k > want) k = want;
        position += k;
        return k;
    }
    u64 advanceSegment(u64 n) override {
        u64 k = stepWithin(position, segmentSize(), n);
        position += k;
        return k;
    }
    void closeSegment() override {
        if (handle) fs->close(handle);
        // Zero keeps the destructor from closing the handle twice; position stays until
        // openSegment resets it.
        handle = 0;
    }
    u64 segmentSize() override { return handle ? fs->size(handle) : 0; }
    u64 segmentPosition() override { return position; }

private:
    Ref<W32FileSys> fs;
    u32 handle = 0;
    u64 position = 0;
};

}  // namespace

Ref<InFilter> createW32SegmentReader(const Ref<String>& path, const Ref<W32FileSys>& fs) {
    if (!fs) return nullptr;
    return Ref<InFilter>(new W32SegmentReader(path, fs));
}

Ref<OutFilter> createW32SegmentWriter(const Ref<String>& path, const Ref<W32FileSys>& fs, u64 limit) {
    if (!fs) return nullptr;
    return Ref<OutFilter>(new W32SegmentWriter(path, fs, limit));
}
