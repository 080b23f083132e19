// Private local copies of hives for hivex, which opens files by path.
#include "copycore/mbrhelper/HiveFile.h"
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "copycore/log/Logger.h"

namespace {
// Copies a registry hive off the volume into a private folder, and later copies the edited result
// back over the same open file. create must succeed first, since it sets both the local path and
// the volume file that writeBack uses. Both directions move the data in blocks of CHUNK bytes, and
// the destructor removes the copy and its folder.
constexpr u32 CHUNK = 0x10000;

std::string tempRoot() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// write may take fewer bytes than asked, so the rest is offered again; a return of zero counts as
// a failure, or the loop might never end.
bool writeAll(int fd, const u8* p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}
}

Ref<HiveFile> HiveFile::create(const Ref<FileAccessorFactory>& factory, const Ref<String>& path) {
    if (!factory || !path) return nullptr;
    Ref<File> file = factory->openFile(path, 1);
    if (!file) return nullptr;
    u64 size = file->size();
    if (size == 0 || size > HIVE_MAX_BYTES) return nullptr;
    // The object exists before the folder does, so that each early return below lets its
    // destructor remove what was made so far.
    Ref<HiveFile> h(new HiveFile());
    std::string dir = tempRoot() + "/duplora-hive-XXXXXX";
    std::vector<char> name(dir.begin(), dir.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) return nullptr;
    h->folder = name.data();
    ::chmod(h->folder.c_str(), 0700);
    h->local = h->folder + "/hive";
    int fd = ::open(h->local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::vector<u8> buf(CHUNK);
    bool ok = file->seek(0) == 0;
    u64 done = 0;
    while (ok && done < size) {
        // A size of 0x12345 gives one read of 0x10000 bytes and a last one of 0x2345.
        u32 want = u32(size - done < CHUNK ? size - done : CHUNK);
        u32 got = file->read(buf.data(), want);
        if (got != want || !writeAll(fd, buf.data(), got)) ok = false;
        done += got;
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        logAt(LOG_WARNING)->str("Hive not readable: ").str(path).endl();
        return nullptr;
    }
    h->file = file;
    return h;
}

bool HiveFile::writeBack() {
    int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || u64(st.st_size) > HIVE_MAX_BYTES) {
        ::close(fd);
        return false;
    }
    // The bound checked above fits in 32 bits, so this loses nothing.
    u32 size = u32(st.st_size);
    bool ok = true;
    // A grown hive needs the room first; a shrunk one is cut after the write.
    if (file->size() < size && file->setSize(size) != size) ok = false;
    if (ok && file->seek(0) != 0) ok = false;
    std::vector<u8> buf(CHUNK);
    u32 done = 0;
    while (ok && done < size) {
        u32 want = size - done < CHUNK ? size - done : CHUNK;
        ssize_t r = ::read(fd, buf.data(), want);
        if (r != ssize_t(want) || file->write(buf.data(), want) != want) ok = false;
        done += want;
    }
    ::close(fd);
    if (ok && file->size() > size && file->setSize(size) != size) ok = false;
    if (ok && file->size() != size) ok = false;
    if (!ok) logAt(LOG_ERROR)->str("Hive not written back: ").str(file->path()).endl();
    return ok;
}

HiveFile::~HiveFile() {
    // rmdir takes only an empty folder, so the file goes first.
    if (!local.empty()) ::unlink(local.c_str());
    if (!folder.empty()) ::rmdir(folder.c_str());
}
