/*
 * Byte streams over memory and file descriptors, and the debug stream that the whole process
 * shares. Memory output gathers bytes under a lock, so threads may write and fetch the text at the
 * same time; memory input walks its own copy without one. Debug::out picks a stream on first use
 * and hands out the same one until setOut replaces it.
 */
#include "Stream.h"
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

u32 MemOutStrm::write(const void* data, u32 n) {
    std::lock_guard<std::mutex> g(lock);
    bytes.append(static_cast<const char*>(data), n);
    return n;
}

std::string MemOutStrm::text() const {
    std::lock_guard<std::mutex> g(lock);
    return bytes;
}

void MemOutStrm::clear() {
    std::lock_guard<std::mutex> g(lock);
    bytes.clear();
}

Ref<MemInStrm> MemInStrm::create(const void* data, u32 n) {
    Ref<MemInStrm> s(new MemInStrm());
    s->bytes.assign(static_cast<const char*>(data), n);
    return s;
}

u32 MemInStrm::read(void* data, u32 n) {
    // pos never passes the end, so this cannot wrap: 10 bytes read 4 at a time give 4, 4, 2, then
    // 0.
    size_t left = bytes.size() - pos;
    size_t k = n < left ? n : left;
    if (k) bytes.copy(static_cast<char*>(data), k, pos);
    pos += k;
    return u32(k);
}

Ref<FdOutStrm> FdOutStrm::create(int fd, bool ownsFd) {
    if (fd < 0) return nullptr;
    Ref<FdOutStrm> s(new FdOutStrm());
    s->fd = fd;
    s->owns = ownsFd;
    return s;
}

u32 FdOutStrm::write(const void* data, u32 n) {
    const char* p = static_cast<const char*>(data);
    u32 done = 0;
    // One call may take only part of the data, so the loop sends the rest and repeats an
    // interrupted call. Any other failure ends it with the count written so far.
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += u32(w);
    }
    return done;
}

bool FdOutStrm::flush() { return true; }

FdOutStrm::~FdOutStrm() {
    if (owns && fd >= 0) close(fd);
}

namespace {
std::mutex debugLock;
Ref<OutStrm>& debugStream() {
    static Ref<OutStrm> s;
    return s;
}
}

Ref<OutStrm> Debug::out() {
    std::lock_guard<std::mutex> g(debugLock);
    Ref<OutStrm>& s = debugStream();
    if (!s) {
        const char* file = std::getenv("VELNAR_DEBUG_FILE");
        int fd = -1;
        if (file && *file) fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // Descriptor 2 is not owned, so dropping this stream leaves standard error open.
        s = fd >= 0 ? Ref<OutStrm>(FdOutStrm::create(fd, true)) : Ref<OutStrm>(FdOutStrm::create(2, false));
    }
    return s;
}

void Debug::setOut(const Ref<OutStrm>& stream) {
    std::lock_guard<std::mutex> g(debugLock);
    // After a null, the next out() reads the environment again and chooses anew.
    debugStream() = stream;
}
