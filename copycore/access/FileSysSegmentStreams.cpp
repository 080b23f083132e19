/*
 * Reads and writes segments through a file system whose calls take a handle and an explicit
 * offset. Each class therefore keeps its own position, and a handle of 0 means that no segment is
 * open. The writer reserves space by growing the file before it writes, and trims the file to the
 * written length when the segment ends. Handles are plain numbers that nothing releases by itself,
 * so each one opened here needs its matching close.
 */
#include "SegmentStreams.h"

namespace {

// The folder and the last component of a "/" path.
void splitLast(const Ref<String>& path, char sep, Ref<String>* folder, Ref<String>* leaf) {
    const std::string& p = path->str();
    size_t at = p.rfind(sep);
    // Without a separator there is no folder to create in; beginSegment then goes straight to
    // opening the name.
    if (at == std::string::npos) {
        *folder = nullptr;
        *leaf = path;
        return;
    }
    *folder = String::create(p.substr(0, at));
    *leaf = String::create(p.substr(at + 1));
}

class FileSysSegmentWriter : public SegmentWriterBase {
public:
    FileSysSegmentWriter(const Ref<FileSys>& fs, const Ref<String>& path, u64 limit)
        : SegmentWriterBase(path, limit), fs(fs) {}
    // Has to run while this class is still whole, as endSegment needs fs and handle to trim and
    // close the last segment.
    ~FileSysSegmentWriter() override { finish(); }

protected:
    bool hasSegment() override { return handle != 0; }
    void endSegment() override {
        if (!handle) return;
        // Space may have been reserved for bytes that a short write did not store; this cuts the
        // file back to what was really written.
        fs->setSize(handle, position);
        fs->close(handle);
        handle = 0;
    }
    bool beginSegment(const Ref<String>& name) override {
        Ref<String> folder, leaf;
        splitLast(name, '/', &folder, &leaf);
        if (folder) {
            u32 dir = fs->openPath(folder, FileSys::KIND_DIRECTORY, true);
            if (dir) {
                // Its result is not needed: whether the file was made now or was there before, the
                // open below settles it.
                fs->createPath(dir, leaf, FileSys::KIND_FILE);
                fs->close(dir);
            }
        }
        handle = fs->openPath(name, FileSys::KIND_FILE, true);
        if (!handle) return false;
        // Drops the contents of an older file with that name; both counters restart with it.
        fs->setSize(handle, 0);
        allocated = 0;
        position = 0;
        return true;
    }
    u32 writeSegment(const u8* data, u32 n) override {
        // setSize answers with the size reached, which can be less than asked. At position 1000
        // with n 500 and a reached size of 1200, n shrinks to 200; with 1000 reached there is no
        // room and the result is 0.
        if (position + n > allocated) allocated = fs->setSize(handle, position + n);
        if (position + n > allocated) {
            if (allocated <= position) return 0;
            n = u32(allocated - position);
        }
        u32 k = fs->write(handle, data, position, n);
        if (k > n) k = n;
        position += k;
        return k;
    }
    void emptySegment(const Ref<String>& name) override {
        // Opens without creating first, so a missing segment is simply left alone.
        u32 h = fs->openPath(name, FileSys::KIND_FILE, true);
        if (!h) return;
        fs->setSize(h, 0);
        fs->close(h);
    }

private:
    Ref<FileSys> fs;
    u32 handle = 0;
    u64 position = 0;
    u64 allocated = 0;
};

class FileSysSegmentReader : public SegmentReaderBase {
public:
    FileSysSegmentReader(const Ref<FileSys>& fs, const Ref<String>& path) : SegmentReaderBase(path), fs(fs) {}
    ~FileSysSegmentReader() override {
        if (handle) fs->close(handle);
    }

protected:
    bool hasSegment() override { return handle != 0; }
    bool openSegment(const Ref<String>& name) override {
        if (handle) fs->close(handle);
        handle = fs->openPath(name, FileSys::KIND_FILE, false);
        position = 0;
        return handle != 0;
    }
    u32 readSegment(u8* dst, u32 want) override {
        u64 size = fs->size(handle);
        if (position >= size) return 0;
        // With 1000 bytes in the file and the position at 900, a request for 4096 becomes one for
        // 100.
        if (u64(want) > size - position) want = u32(size - position);
        u32 k = fs->read(handle, dst, position, want);
        if (k > want) k = want;
        position += k;
        return k;
    }
    u64 advanceSegment(u64 n) override {
        u64 k = stepWithin(position, segmentSize(), n);
        // Skipping touches no file: the next read passes the new position along.
        position += k;
        return k;
    }
    void closeSegment() override {
        if (handle) fs->close(handle);
        // Zeroed so that the destructor and the next openSegment do not close the same handle
        // again.
        handle = 0;
    }
    u64 segmentSize() override { return handle ? fs->size(handle) : 0; }
    u64 segmentPosition() override { return position; }

private:
    Ref<FileSys> fs;
    u32 handle = 0;
    u64 position = 0;
};

}  // namespace

Ref<InFilter> createFileSysSegmentReader(const Ref<FileSys>& fs, const Ref<String>& path) {
    if (!fs) return nullptr;
    return Ref<InFilter>(new FileSysSegmentReader(fs, path));
}

Ref<OutFilter> createFileSysSegmentWriter(const Ref<FileSys>& fs, const Ref<String>& path, u64 limit) {
    if (!fs) return nullptr;
    return Ref<OutFilter>(new FileSysSegmentWriter(fs, path, limit));
}
