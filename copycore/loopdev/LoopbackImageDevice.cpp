#include "LoopbackImageDevice.h"
#include <algorithm>
#include <cstring>
#include "copycore/access/FileAccessorFactory.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "ntfsdrv/NTFileSystem.h"

namespace {
// One transfer of a file system call stays well inside its 32-bit length.
constexpr u64 MAX_PIECE_BLOCKS = 0x40000000ull / LoopbackImageDevice::BLOCK;
}  // namespace

LoopbackImageDevice::LoopbackImageDevice(const Ref<String>& baseName, u64 segmentBytes, bool writable, u64 blockLimit)
    : baseName(baseName), segmentBlocks(segmentBytes / BLOCK), writable(writable), blockLimit(blockLimit) {}

Ref<String> LoopbackImageDevice::segmentPath(u64 k) const { return segmentName(baseName, u32(k)); }

void LoopbackImageDevice::setErrorListener(const Ref<SettingsErrorListener>& l) {
    std::lock_guard<std::mutex> g(lock);
    listener = WeakRef<SettingsErrorListener>(l);
}

bool LoopbackImageDevice::report(s32 code) {
    Ref<SettingsErrorListener> l = listener.get();
    return l && l->onSettingsError(code);
}

bool LoopbackImageDevice::attachSharedBuffer(const Ref<PMem>& buffer) {
    std::lock_guard<std::mutex> g(lock);
    shared = buffer;
    return true;
}

u8* LoopbackImageDevice::sharedAt(u32 byteOffset, u32 n) {
    Ref<PMem> m;
    {
        std::lock_guard<std::mutex> g(lock);
        m = shared;
    }
    // A transfer that would leave the attached memory is refused, not clipped.
    if (!m || u64(byteOffset) + u64(n) * BLOCK > m->size()) return nullptr;
    return m->data() + byteOffset;
}

u32 LoopbackImageDevice::readShared(u64 lba, u32 n, u32 byteOffset) {
    u8* p = sharedAt(byteOffset, n);
    return p ? read(lba, n, p) : 0;
}

u32 LoopbackImageDevice::writeShared(u64 lba, u32 n, u32 byteOffset) {
    u8* p = sharedAt(byteOffset, n);
    return p ? write(lba, n, p) : 0;
}

u32 LoopbackImageDevice::read(u64 lba, u32 n, void* buffer) {
    if (!buffer || n == 0) return 0;
    return readBlocks(lba, n, static_cast<u8*>(buffer));
}

u32 LoopbackImageDevice::write(u64 lba, u32 n, const void* buffer) {
    if (!buffer || n == 0 || !writable) return 0;
    return writeBlocks(lba, n, static_cast<const u8*>(buffer));
}

namespace {

class FatLoopbackDevice : public LoopbackImageDevice {
public:
    FatLoopbackDevice(const Ref<FATFileSystem>& fat, const Ref<String>& baseName, u64 segmentBytes, bool writable)
        : LoopbackImageDevice(baseName, segmentBytes, writable, ALL_ONES64), fat(fat) {}
    ~FatLoopbackDevice() override {
        file = nullptr;
        if (writable) fat->sync();
    }

protected:
    bool open(u64 s) {
        if (file && s == openSegment) return true;
        file = nullptr;
        openSegment = ALL_ONES64;
        // A read-only device creates no files on the volume it reads.
        file = fat->openFile(segmentPath(s), writable ? FAT_OPEN_CREATE | FAT_OPEN_WRITE | 1 : 1);
        if (file) openSegment = s;
        return bool(file);
    }

    u32 readBlocks(u64 lba, u32 n, u8* buffer) override {
        std::lock_guard<std::mutex> g(io);
        for (u64 pos = lba; pos < lba + n;) {
            u64 off = pos % segmentBlocks;
            u64 k = std::min({lba + n - pos, segmentBlocks - off, MAX_PIECE_BLOCKS});
            u8* p = buffer + (pos - lba) * BLOCK;
            u32 bytes = u32(k * BLOCK), got = 0;
            if (open(pos / segmentBlocks) && file->size() >= (off + 1) * BLOCK) {
                file->seek(off * BLOCK, false);
                while (got < bytes) {
                    u32 r = file->read(p + got, bytes - got);
                    if (r == 0) break;
                    got += r;
                }
            }
            // what the file does not hold reads as zeros, never as stale memory
            std::memset(p + got, 0, bytes - got);
            pos += k;
        }
        return n;
    }

    u32 writeBlocks(u64 lba, u32 n, const u8* buffer) override {
        std::lock_guard<std::mutex> g(io);
        for (u64 pos = lba; pos < lba + n;) {
            u64 off = pos % segmentBlocks;
            u64 k = std::min({lba + n - pos, segmentBlocks - off, MAX_PIECE_BLOCKS});
            if (!open(pos / segmentBlocks)) {
                report(s32(0x80001004));
                return u32(pos - lba);
            }
            u64 position = off * BLOCK;
            u64 have = file->size();
            if (have < position) {
                static const u8 zeros[BLOCK] = {};
                file->seek(have, false);
                while (have < position) {
                    u32 z = u32(std::min<u64>(BLOCK, position - have));
                    if (file->write(zeros, z) != z) return u32(pos - lba);
                    have += z;
                }
            } else {
                file->seek(position, false);
            }
            const u8* p = buffer + (pos - lba) * BLOCK;
            u32 bytes = u32(k * BLOCK), put = 0;
            while (put < bytes) {
                u32 w = file->write(p + put, bytes - put);
                put += w;
                if (put < bytes) {
                    if (!report(s32(0x1000))) return u32(pos - lba);
                    report(0);
                    // the file may have moved on by what it took
                    file->seek(position + put, false);
                }
            }
            pos += k;
        }
        return n;
    }

private:
    Ref<FATFileSystem> fat;
    Ref<FATStreamAccess> file;
    std::mutex io;
};

// The devices over a file system reached by paths and handles.
class FileSysLoopbackDevice : public LoopbackImageDevice {
public:
    using LoopbackImageDevice::LoopbackImageDevice;

protected:
    virtual u32 open(const Ref<String>& path, u32 kind, bool forWrite) = 0;
    virtual void close(u32 handle) = 0;
    virtual u64 readAt(u32 handle, u64 offset, u64 length, void* buffer) = 0;
    virtual u64 writeAt(u32 handle, u64 offset, u64 length, const void* buffer) = 0;
    virtual u64 size(u32 handle) = 0;
    virtual void setSize(u32 handle, u64 size) = 0;
    virtual bool createEntry(u32 dirHandle, const Ref<String>& name, u32 kind) = 0;
    virtual char separator() = 0;

    void closeOpen() {
        if (handle) close(handle);
        handle = 0;
        openSegment = ALL_ONES64;
    }

    bool openSeg(u64 s, bool forWrite) {
        if (handle && s == openSegment) return true;
        closeOpen();
        handle = open(segmentPath(s), 2, forWrite);
        if (handle) openSegment = s;
        return handle != 0;
    }

    // Makes every folder of the path beneath its first component, and the file.
    bool createPath(const std::string& p) {
        char c = separator();
        size_t i = p.find(c);
        while (i != std::string::npos && i < p.size()) {
            size_t j = p.find(c, i + 1);
            if (j == std::string::npos) j = p.size();
            u32 dir = open(String::create(p.substr(0, i)), 1, true);
            if (!dir) return false;
            if (j > i + 1) createEntry(dir, String::create(p.substr(i + 1, j - i - 1)), j < p.size() ? 1 : 2);
            close(dir);
            i = j;
        }
        return true;
    }

    // The blocks of one call: within the segment, the limit and one transfer.
    u64 pieceEnd(u64 pos, u64 last) const {
        u64 off = pos % segmentBlocks;
        return pos + std::min({last - pos, segmentBlocks - off, blockLimit - pos, MAX_PIECE_BLOCKS});
    }

    u32 readBlocks(u64 lba, u32 n, u8* buffer) override {
        std::lock_guard<std::mutex> g(io);
        u64 pos = lba;
        while (pos < lba + n && pos < blockLimit) {
            if (!openSeg(pos / segmentBlocks, writable)) break;
            u64 end = pieceEnd(pos, lba + n);
            u64 got = readAt(handle, (pos % segmentBlocks) * BLOCK, (end - pos) * BLOCK, buffer + (pos - lba) * BLOCK);
            if (got / BLOCK == 0) break;
            pos += got / BLOCK;
        }
        std::memset(buffer + (pos - lba) * BLOCK, 0, (lba + n - pos) * BLOCK);
        return n;
    }

    u32 writeBlocks(u64 lba, u32 n, const u8* buffer) override {
        std::lock_guard<std::mutex> g(io);
        for (u64 pos = lba; pos < lba + n;) {
            if (pos >= blockLimit) return n;
            u64 s = pos / segmentBlocks;
            if (!openSeg(s, true)) {
                createPath(segmentPath(s)->str());
                if (!openSeg(s, true)) {
                    report(s32(0x80001004));
                    return u32(pos - lba);
                }
            }
            u64 end = pieceEnd(pos, lba + n);
            u64 from = (pos % segmentBlocks) * BLOCK, to = from + (end - pos) * BLOCK;
            if (size(handle) < to) setSize(handle, to);
            u64 k = writeAt(handle, from, to - from, buffer + (pos - lba) * BLOCK) / BLOCK;
            if (k > 0) {
                pos += k;
                continue;
            }
            if (!report(s32(0x1000))) return u32(pos - lba);
            report(0);
        }
        return n;
    }

    u32 handle = 0;
    std::mutex io;
};

class HostLoopbackDevice : public FileSysLoopbackDevice {
public:
    HostLoopbackDevice(const Ref<W32FileSys>& fs, const Ref<String>& baseName, u64 segmentBytes, bool writable,
                       u64 blockLimit)
        : FileSysLoopbackDevice(baseName, segmentBytes, writable, blockLimit), fs(fs) {}
    ~HostLoopbackDevice() override { closeOpen(); }

protected:
    u32 open(const Ref<String>& path, u32 kind, bool forWrite) override { return fs->open(path, kind, forWrite); }
    void close(u32 h) override { fs->close(h); }
    u64 readAt(u32 h, u64 offset, u64 length, void* buffer) override {
        return fs->read(h, offset, u32(length), buffer);
    }
    u64 writeAt(u32 h, u64 offset, u64 length, const void* buffer) override {
        return fs->write(h, offset, u32(length), buffer);
    }
    u64 size(u32 h) override { return fs->size(h); }
    void setSize(u32 h, u64 s) override { fs->setSize(h, s); }
    bool createEntry(u32 dir, const Ref<String>& name, u32 kind) override { return fs->create(dir, name, kind); }
    char separator() override { return '\\'; }

private:
    Ref<W32FileSys> fs;
};

class NtfsLoopbackDevice : public FileSysLoopbackDevice {
public:
    NtfsLoopbackDevice(const Ref<FileSys>& fs, const Ref<String>& baseName, u64 segmentBytes, bool writable)
        : FileSysLoopbackDevice(baseName, segmentBytes, writable, ALL_ONES64), fs(fs) {}
    ~NtfsLoopbackDevice() override {
        closeOpen();
        if (!writable) return;
        u32 v = fs->openPath(String::create(""), FileSys::KIND_VOLUME, true);
        if (v) {
            fs->flush(v);
            fs->close(v);
        }
    }

protected:
    u32 open(const Ref<String>& path, u32 kind, bool forWrite) override {
        return fs->openPath(String::create("/")->concat(path), kind, forWrite);
    }
    void close(u32 h) override { fs->close(h); }
    u64 readAt(u32 h, u64 offset, u64 length, void* buffer) override {
        return fs->read(h, buffer, offset, u32(length));
    }
    u64 writeAt(u32 h, u64 offset, u64 length, const void* buffer) override {
        return fs->write(h, buffer, offset, u32(length));
    }
    u64 size(u32 h) override { return fs->size(h); }
    void setSize(u32 h, u64 s) override { fs->setSize(h, s); }
    bool createEntry(u32 dir, const Ref<String>& name, u32 kind) override {
        return fs->createPath(dir, name, kind) != 0;
    }
    char separator() override { return '/'; }

private:
    Ref<FileSys> fs;
};

bool usableName(const Ref<String>& baseName, u64 segmentBytes) {
    return baseName && !baseName->isEmpty() && segmentBytes >= LoopbackImageDevice::BLOCK;
}

}  // namespace

Ref<LoopbackImageDevice> createLoopbackDevice(const Ref<BlockDev>& volume, const Ref<String>& baseName,
                                              u64 segmentBytes, bool writable) {
    if (!volume || !usableName(baseName, segmentBytes)) return nullptr;
    if (Ref<FATFileSystem> fat = FATFileSystem::checkMount(volume))
        return Ref<LoopbackImageDevice>(new FatLoopbackDevice(fat, baseName, segmentBytes, writable));
    if (Ref<FileSys> ntfs = NTFileSystem::create(volume, writable))
        return Ref<LoopbackImageDevice>(new NtfsLoopbackDevice(ntfs, baseName, segmentBytes, writable));
    return nullptr;
}

Ref<LoopbackImageDevice> createHostLoopbackDevice(const Ref<W32FileSys>& fileSystem, const Ref<String>& baseName,
                                                  u64 segmentBytes, bool writable, u64 blockLimit) {
    if (!fileSystem || !usableName(baseName, segmentBytes)) return nullptr;
    return Ref<LoopbackImageDevice>(new HostLoopbackDevice(fileSystem, baseName, segmentBytes, writable, blockLimit));
}
