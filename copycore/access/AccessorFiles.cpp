#include "AccessorFiles.h"
#include "platform/winbridge/W32FileSys.h"

namespace {

// The item side that all variants share: names taken from the path.
class AccessorFile : public File {
public:
    explicit AccessorFile(const Ref<String>& path) : filePath(path ? path : String::create("")) {}
    Ref<String> name() override {
        u32 at = lastSlash();
        return at == ALL_ONES32 ? filePath : filePath->substring(at + 1);
    }
    Ref<String> path() override { return filePath; }
    Ref<String> parentPath() override {
        u32 at = lastSlash();
        return at == ALL_ONES32 ? filePath : filePath->substring(0, at);
    }
    u64 size() override = 0;
    u32 kind() override { return 2; }
    Ref<File> asFile() override { return Ref<File>(this); }
    Ref<Object> asDirectory() override { return nullptr; }
    Ref<Object> asLink() override { return nullptr; }

private:
    u32 lastSlash() const {
        const std::string& p = filePath->str();
        size_t at = p.rfind('/');
        return at == std::string::npos ? ALL_ONES32 : u32(at);
    }
    Ref<String> filePath;
};

class FATAccessorFile : public AccessorFile {
public:
    FATAccessorFile(const Ref<FATStreamAccess>& stream, const Ref<String>& path) : AccessorFile(path), stream(stream) {}
    u32 read(void* dst, u32 n) override { return stream->read(dst, n); }
    u32 write(const void* src, u32 n) override { return stream->write(src, n); }
    u32 seek(u32 offset) override {
        stream->seek(offset, false);
        return u32(stream->tell());
    }
    u32 position() override { return u32(stream->tell()); }
    u32 setSize(u32 size) override {
        stream->seek(size, false);
        stream->truncate();
        return u32(stream->tell());
    }
    u64 size() override { return stream->size(); }

private:
    Ref<FATStreamAccess> stream;
};

class FileSysAccessorFile : public AccessorFile {
public:
    FileSysAccessorFile(const Ref<FileSys>& fs, u32 handle, const Ref<String>& path)
        : AccessorFile(path), fs(fs), handle(handle) {}
    ~FileSysAccessorFile() override { fs->close(handle); }
    u32 read(void* dst, u32 n) override {
        u32 k = fs->read(handle, dst, pos, n);
        if (k > n) k = n;
        pos += k;
        return k;
    }
    u32 write(const void* src, u32 n) override {
        if (u64(pos) + n > fs->size(handle)) fs->setSize(handle, u64(pos) + n);
        u32 k = fs->write(handle, src, pos, n);
        if (k > n) k = n;
        pos += k;
        return k;
    }
    u32 seek(u32 offset) override { return pos = offset; }
    u32 position() override { return pos; }
    u32 setSize(u32 size) override { return u32(fs->setSize(handle, size)); }
    u64 size() override { return fs->size(handle); }

private:
    Ref<FileSys> fs;
    u32 handle;
    u32 pos = 0;
};

class W32AccessorFile : public AccessorFile {
public:
    W32AccessorFile(const Ref<W32FileSys>& fs, u32 handle, const Ref<String>& path)
        : AccessorFile(path), fs(fs), handle(handle) {}
    ~W32AccessorFile() override { fs->close(handle); }
    u32 read(void* dst, u32 n) override {
        u32 k = fs->read(handle, pos, n, dst);
        pos += k;
        return k;
    }
    u32 write(const void* src, u32 n) override {
        if (u64(pos) + n > fs->size(handle)) fs->setSize(handle, u64(pos) + n);
        u32 k = fs->write(handle, pos, n, src);
        pos += k;
        return k;
    }
    u32 seek(u32 offset) override { return pos = offset; }
    u32 position() override { return pos; }
    u32 setSize(u32 size) override { return fs->setSize(handle, size) ? size : u32(fs->size(handle)); }
    u64 size() override { return fs->size(handle); }

private:
    Ref<W32FileSys> fs;
    u32 handle;
    u32 pos = 0;
};

class NamedEntry : public DirEntry {
public:
    explicit NamedEntry(const Ref<String>& name) : entryName(name) {}
    Ref<String> name() override { return entryName; }

private:
    Ref<String> entryName;
};

class FATDirIterator : public DirIterator {
public:
    explicit FATDirIterator(const Ref<FATDirListing>& listing) : listing(listing) {}
    Ref<DirEntry> next() override {
        if (done) return nullptr;
        FATEntryInfo info;
        bool got = listing->getItem(index, &info);
        index += 1;
        if (!got || !info.name) {
            // the listing ends at its first missing item
            done = 1;
            return nullptr;
        }
        return Ref<DirEntry>(new NamedEntry(info.name));
    }

private:
    Ref<FATDirListing> listing;
    u32 index = 0;
    u8 done = 0;
};

class FileSysDirIterator : public DirIterator {
public:
    FileSysDirIterator(const Ref<FileSys>& fs, u32 handle) : fs(fs), handle(handle) {}
    ~FileSysDirIterator() override { fs->close(handle); }
    Ref<DirEntry> next() override {
        while (index < fs->entryCount(handle)) {
            Ref<ItemInfo> item = fs->entry(handle, index);
            index += 1;
            if (item && item->name()) return Ref<DirEntry>(new NamedEntry(item->name()));
        }
        return nullptr;
    }

private:
    Ref<FileSys> fs;
    u32 handle;
    u32 index = 0;
};

class W32DirIterator : public DirIterator {
public:
    W32DirIterator(const Ref<W32FileSys>& fs, u32 handle) : fs(fs), handle(handle) {}
    ~W32DirIterator() override { fs->close(handle); }
    Ref<DirEntry> next() override {
        while (index < fs->entryCount(handle)) {
            W32DirRecord record;
            fs->entry(&record, handle, index);
            index += 1;
            if (record.name) return Ref<DirEntry>(new NamedEntry(record.name));
        }
        return nullptr;
    }

private:
    Ref<W32FileSys> fs;
    u32 handle;
    u32 index = 0;
};

}  // namespace

Ref<File> createFATAccessorFile(const Ref<FATStreamAccess>& stream, const Ref<String>& path) {
    return stream ? Ref<File>(new FATAccessorFile(stream, path)) : nullptr;
}
Ref<File> createFileSysAccessorFile(const Ref<FileSys>& fs, u32 handle, const Ref<String>& path) {
    return fs && handle ? Ref<File>(new FileSysAccessorFile(fs, handle, path)) : nullptr;
}
Ref<File> createW32AccessorFile(const Ref<W32FileSys>& fs, u32 handle, const Ref<String>& path) {
    return fs && handle ? Ref<File>(new W32AccessorFile(fs, handle, path)) : nullptr;
}
Ref<DirIterator> createFATDirIterator(const Ref<FATDirListing>& listing) {
    return listing ? Ref<DirIterator>(new FATDirIterator(listing)) : nullptr;
}
Ref<DirIterator> createFileSysDirIterator(const Ref<FileSys>& fs, u32 handle) {
    return fs && handle ? Ref<DirIterator>(new FileSysDirIterator(fs, handle)) : nullptr;
}
Ref<DirIterator> createW32DirIterator(const Ref<W32FileSys>& fs, u32 handle) {
    return fs && handle ? Ref<DirIterator>(new W32DirIterator(fs, handle)) : nullptr;
}
