#include "PMem.h"
#include <atomic>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<u64> cap{ALL_ONES64};
u64 pageRound(u64 n) {
    u64 page = u64(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

// Blocks by handle: the memfd's inode, the same in every process that maps it.
std::mutex handleLock;
std::map<u32, WeakRef<PMem>>& handles() {
    static std::map<u32, WeakRef<PMem>> m;
    return m;
}
u32 inodeOf(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 0;
    u32 h = u32(st.st_ino);
    return h ? h : 1;
}
}  // namespace

u32 PMem::handle() {
    Ref<PMem> root = baseMemory();
    u32 h = inodeOf(root->memfd);
    if (!h) return 0;
    std::lock_guard<std::mutex> g(handleLock);
    handles()[h] = WeakRef<PMem>(root);
    return h;
}

Ref<PMem> PMem::open(u32 handle) {
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> g(handleLock);
    auto it = handles().find(handle);
    if (it == handles().end()) return nullptr;
    Ref<PMem> m = it->second.get();
    if (!m) handles().erase(it);
    return m;
}

Ref<PMem> PMem::adopt(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    Ref<PMem> m(new PMem());
    m->base = static_cast<u8*>(p);
    m->length = u64(st.st_size);
    m->memfd = fd;
    u32 h = inodeOf(fd);
    std::lock_guard<std::mutex> g(handleLock);
    handles()[h] = WeakRef<PMem>(m);
    return m;
}

void PMem::setGrantCap(u64 bytes) { cap.store(bytes); }
u64 PMem::grantCap() { return cap.load(); }

Ref<PMem> PMem::create(u64 size) {
    if (size == 0 || size > cap.load()) return nullptr;
    u64 len = pageRound(size);
    int fd = memfd_create("velnar-pmem", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, off_t(len)) != 0) { close(fd); return nullptr; }
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) { close(fd); return nullptr; }
    Ref<PMem> m(new PMem());
    m->base = static_cast<u8*>(p);
    m->length = size;
    m->memfd = fd;
    return m;
}

Ref<PMem> PMem::createWindow(const Ref<PMem>& base, u64 start, u64 size) {
    if (!base || start > base->size() || size > base->size() - start) return nullptr;
    Ref<PMem> root = base->baseMemory();
    Ref<PMem> w(new PMem());
    w->base = base->data() + start;
    w->length = size;
    w->memfd = root->memfd;
    w->parent = root;
    w->parentOffset = base->baseOffset() + start;
    return w;
}

PMem::~PMem() {
    if (parent) return;  // the bytes belong to the base block
    if (base) munmap(base, pageRound(length));
    if (memfd >= 0) close(memfd);
}

Ref<VMem> VMem::create(u64 size) {
    if (size == 0) return nullptr;
    void* p = mmap(nullptr, pageRound(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    Ref<VMem> m(new VMem());
    m->base = static_cast<u8*>(p);
    m->length = size;
    return m;
}

VMem::~VMem() {
    if (base) munmap(base, pageRound(length));
}
