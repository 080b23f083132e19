/*
 * Serves a regular host file through the File interface. File::open checks the opened file and
 * hands its descriptor to a PlatformFile, which owns it and closes it when destroyed. Reads and
 * writes share one position kept in the object, not the descriptor's own; seek sets it and each
 * transfer moves it on.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "File.h"
#include "platform/system/Sys.h"

namespace {

class PlatformFile : public File {
public:
    // Not inlined: GCC misreads the virtual bases' offsets in an inlined construction.
    [[gnu::noinline]] PlatformFile(int fd, const Ref<String>& platformPath) : fd(fd), filePath(platformPath) {}
    ~PlatformFile() override { ::close(fd); }

    Ref<String> name() override {
        const std::string& platformPath = filePath->str();
        size_t slash = platformPath.rfind('/');
        return String::create(slash == std::string::npos ? platformPath : platformPath.substr(slash + 1));
    }
    Ref<String> path() override { return filePath; }
    // Keeps the last slash: "/logs/x" gives "/logs/", where name gives "x".
    Ref<String> parentPath() override {
        const std::string& platformPath = filePath->str();
        size_t slash = platformPath.rfind('/');
        return String::create(slash == std::string::npos ? std::string("/") : platformPath.substr(0, slash + 1));
    }
    u64 size() override {
        struct stat st;
        return fstat(fd, &st) == 0 ? u64(st.st_size) : 0;
    }
    u32 kind() override { return 2; }
    Ref<File> asFile() override { return Ref<File>(this); }
    Ref<Object> asDirectory() override { return nullptr; }
    Ref<Object> asLink() override { return nullptr; }

    // Short transfers are continued and interrupted ones repeated, so a count below n means end of
    // file or an error; the two look alike to the caller.
    u32 read(void* data, u32 n) override {
        u32 done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd, static_cast<u8*>(data) + done, n - done, off_t(pos));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            done += u32(r);
            pos += u64(r);
        }
        return done;
    }
    u32 write(const void* data, u32 n) override {
        u32 done = 0;
        while (done < n) {
            ssize_t w = ::pwrite(fd, static_cast<const u8*>(data) + done, n - done, off_t(pos));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += u32(w);
            pos += u64(w);
        }
        return done;
    }
    // fsync reports EINVAL for a descriptor that does not support syncing, which counts as success
    // here.
    bool flush() override { return fsync(fd) == 0 || errno == EINVAL; }

    u32 seek(u32 offset) override {
        pos = offset;
        return offset;
    }
    // Transfers can carry the 64-bit position past what u32 holds; it is then reported as the
    // largest u32 instead of wrapping to a small offset.
    u32 position() override { return pos > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(pos); }
    // The position stays where it was: after a cut from 100 to 10 bytes with pos at 100, the next
    // write lands at 100 and the gap reads as zeros.
    u32 setSize(u32 newSize) override { return ftruncate(fd, off_t(newSize)) == 0 ? newSize : u32(size()); }

private:
    int fd;
    Ref<String> filePath;
    u64 pos = 0;
};

}  // namespace

Ref<File> File::open(const char* platformPath, bool forWrite) {
    if (!platformPath) return nullptr;
    std::string host = Platform::hostPath(platformPath);
    // Non-blocking while it is checked: a FIFO in its place must not hang the open.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (forWrite ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDONLY);
    int fd = ::open(host.c_str(), flags, 0644);
    if (fd < 0) return nullptr;
    struct stat st;
    // Checked on the descriptor, so the file tested is the one that will be used.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Ref<String> path = String::create(platformPath);
    return Ref<File>(new PlatformFile(fd, path));
}
