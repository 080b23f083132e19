/*
 * Gives path based access over a platform file system that works with numeric handles. Most calls
 * root the path, open a handle, do one thing and close it again; 0 means that the open failed, and
 * a handle that is not passed on to a stream, file or iterator must be closed on each way out.
 * Questions about the volume as a whole go through a handle of their own kind, opened with a null
 * path.
 */
#include "AccessorFiles.h"

namespace {

class FileSysAccessorFactory : public FileAccessorFactory {
public:
    explicit FileSysAccessorFactory(const Ref<FileSys>& fs) : fs(fs) {}

    Ref<InFilter> openRead(const Ref<String>& path) override { return createFileSysSegmentReader(fs, rooted(path)); }

    Ref<OutFilter> openWrite(const Ref<String>& path, u64 maxSegmentBytes) override {
        Ref<String> p = rooted(path);
        const std::string& s = p->str();
        size_t i = 0;
        // For "/a/b/c.txt" the first round opens "/" and creates "a", the second opens "/a" and
        // creates "b"; then no slash is left and "c.txt" is for the writer to create. Outer
        // folders come first because createPath needs an open parent.
        for (;;) {
            size_t j = s.find('/', i + 1);
            if (j == std::string::npos) break;
            // the folder p[0, i) is open; the component up to j is a folder inside it
            u32 dir = fs->openPath(String::create(i == 0 ? "/" : s.substr(0, i)), FileSys::KIND_DIRECTORY, true);
            if (dir) {
                // Two slashes in a row enclose an empty component, for which nothing is created.
                if (j > i + 1) fs->createPath(dir, String::create(s.substr(i + 1, j - i - 1)), FileSys::KIND_DIRECTORY);
                fs->close(dir);
            }
            i = j;
        }
        return createFileSysSegmentWriter(fs, p, maxSegmentBytes);
    }

    Ref<DirIterator> openDirectory(const Ref<String>& path) override {
        return createFileSysDirIterator(fs, fs->openPath(rooted(path), FileSys::KIND_DIRECTORY, false));
    }

    Ref<String> joinPath(const Ref<String>& dir, const Ref<String>& name) override { return joinWith(dir, name, '/'); }

    bool exists(const Ref<String>& path) override {
        Ref<String> p = rooted(path);
        u32 h = fs->openPath(p, FileSys::KIND_FILE, false);
        // A path names either kind, so a failed open as a file is followed by a try as a
        // directory.
        if (!h) h = fs->openPath(p, FileSys::KIND_DIRECTORY, false);
        if (!h) return false;
        fs->close(h);
        return true;
    }

    u64 freeSectors() override {
        u32 h = fs->openPath(nullptr, FileSys::KIND_VOLUME, false);
        if (!h) return 0;
        u64 c = fs->capacity(h);
        u64 u = fs->size(h);
        fs->close(h);
        // Size counts as the used part of the capacity, both in bytes: 1048576 less 524288 leaves
        // 524288, which is 1024 sectors. The comparison keeps the unsigned difference from
        // wrapping.
        return c > u ? (c - u) >> 9 : 0;
    }

    bool setAttribute(const Ref<String>& path, const Ref<String>& name, const Ref<String>& value) override {
        Ref<String> p = rooted(path);
        u32 h = fs->openPath(p, FileSys::KIND_FILE, true);
        if (!h) h = fs->openPath(p, FileSys::KIND_DIRECTORY, true);
        if (!h) return false;
        const char* attribute = nullptr;
        if (name && name->equals("readonly")) attribute = "system";
        else if (name && name->equals("hidden")) attribute = "hidden";
        bool ok = false;
        if (attribute) {
            u8 on = value && value->equals("true") ? 1 : 0;
            // The value is passed as a single byte, 1 or 0, and a result of 0 counts as success.
            ok = fs->setAttribute(h, String::create(attribute), &on, 1) == 0;
        }
        fs->close(h);
        return ok;
    }

    bool flush() override {
        u32 h = fs->openPath(nullptr, FileSys::KIND_VOLUME, false);
        if (!h) return false;
        bool ok = fs->flush(h);
        fs->close(h);
        return ok;
    }

    Ref<File> openFile(const Ref<String>& path, u32 flags) override {
        if (!path) return nullptr;
        bool writable = flags & 1, create = flags & 2;
        u32 h = fs->openPath(path, FileSys::KIND_FILE, writable);
        if (!h && create) {
            const std::string& s = path->str();
            size_t at = s.rfind('/');
            // "/a/b.txt" splits into "/a" and "b.txt"; with the only slash in front, or none at
            // all, the folder is the root.
            Ref<String> folder = String::create(at == std::string::npos || at == 0 ? "/" : s.substr(0, at));
            Ref<String> leaf = String::create(at == std::string::npos ? s : s.substr(at + 1));
            u32 dir = fs->openPath(folder, FileSys::KIND_DIRECTORY, writable);
            if (dir) {
                fs->createPath(dir, leaf, FileSys::KIND_FILE);
                fs->close(dir);
            }
            // The result of createPath is not looked at, since this second open decides whether
            // the file can be had.
            h = fs->openPath(path, FileSys::KIND_FILE, writable);
        }
        return createFileSysAccessorFile(fs, h, path);
    }

private:
    // "a/b" becomes "/a/b", a path that already begins with a slash is returned as it is, and null
    // is treated like an empty path.
    static Ref<String> rooted(const Ref<String>& path) {
        Ref<String> p = path ? path : String::create("");
        return p->charAt(0) == '/' ? p : String::create("/")->concat(p);
    }
    Ref<FileSys> fs;
};

}  // namespace

Ref<FileAccessorFactory> FileAccessorFactory::createFileSys(const Ref<FileSys>& fs) {
    return fs ? Ref<FileAccessorFactory>(new FileSysAccessorFactory(fs)) : nullptr;
}
