/*
 * Opens log files in the platform's log folder and wraps each in a stream with a byte limit.
 * FileLog::out passes the descriptor and the current size to the stream, which owns the descriptor
 * and counts bytes itself from then on. The lock covers the size check, the restart and the write
 * together, so threads cannot split them.
 */
#include "FileLog.h"
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "../system/Sys.h"

namespace {
class CappedFileStrm : public OutStrm {
public:
    CappedFileStrm(std::string p, int f, u32 cap, u64 size) : path(std::move(p)), fd(f), limit(cap), used(size) {}
    ~CappedFileStrm() override {
        if (fd >= 0) close(fd);
    }

    u32 write(const void* data, u32 n) override {
        std::lock_guard<std::mutex> g(lock);
        if (fd < 0) return 0;
        // A limit of 0 means no cap. With limit 1000 and used 990, a write of 20 restarts first
        // and goes whole into the new file.
        if (limit && used + n > limit) restart();
        const char* p = static_cast<const char*>(data);
        u32 done = 0;
        while (done < n) {
            // A write may take fewer bytes than asked, so the loop continues behind the part
            // already written.
            ssize_t w = ::write(fd, p + done, n - done);
            if (w <= 0) break;
            done += u32(w);
        }
        used += done;
        return done;
    }

    bool flush() override { return fd >= 0; }

private:
    void restart() {
        close(fd);
        std::rename(path.c_str(), (path + ".old").c_str());
        // If this open fails, fd is negative and later writes return 0.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        used = 0;
    }
    std::mutex lock;
    std::string path;
    int fd;
    u32 limit;
    u64 used;
};
}

std::string FileLog::hostPath(const char* name) {
    std::string n = name ? name : "log";
    // A log name is a plain file name; strip any folders it tries to name.
    size_t slash = n.find_last_of('/');
    if (slash != std::string::npos) n = n.substr(slash + 1);
    if (n.empty() || n == "." || n == "..") n = "log";
    return Platform::hostPath("/logs") + "/" + n;
}

Ref<OutStrm> FileLog::out(const char* name, bool append, u32 maxBytes) {
    std::string dir = Platform::hostPath("/logs");
    if (!Platform::makeDirs(dir, 0700)) return nullptr;
    std::string path = hostPath(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    // When appending, the earlier content counts toward the limit.
    u64 size = fstat(fd, &st) == 0 ? u64(st.st_size) : 0;
    return Ref<OutStrm>(new CappedFileStrm(path, fd, maxBytes, size));
}
