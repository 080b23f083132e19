#include "PMem.h"
#include <atomic>
#include <sys/mman.h>
#include <unistd.h>

namespace {
std::atomic<u64> cap{ALL_ONES64};
u64 pageRound(u64 n) {
    u64 page = u64(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}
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
