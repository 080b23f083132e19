#include "PMem.h"
#include <atomic>
#include <map>
#include <mutex>
#include "hwlink/HwLink.h"
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<u64> cap{ALL_ONES64};
// Plain blocks take guest RAM up to this part of it each, and all of this
// process's together up to this part, so that the controllers' own memory
// (devices plugged later too) always finds room.
constexpr u64 GUEST_RAM_SHARE = 8;
constexpr u64 GUEST_RAM_SHARE_ALL = 4;
std::atomic<u64> plainInGuest{0};
u64 pageRound(u64 n) {
    u64 page = u64(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

// Live physical buffers of this process, by address.
std::mutex physLock;
std::multimap<u32, PMem*>& physBuffers() {
    static std::multimap<u32, PMem*> m;
    return m;
}
// Addresses of physical memory without a link: above the first MiB, never reused.
u64 nextLocalPhys = 0x100000;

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

void PMem::enlist() {
    std::lock_guard<std::mutex> g(physLock);
    physBuffers().insert({phys, this});
}

u8* PMem::hostPointer(u32 address, u32 n) {
    std::lock_guard<std::mutex> g(physLock);
    auto& m = physBuffers();
    for (auto it = m.upper_bound(address); it != m.begin();) {
        --it;
        const PMem* b = it->second;
        if (address - b->phys <= b->length && n <= b->length - (address - b->phys))
            return b->base + (address - b->phys);
    }
    return nullptr;
}

Ref<PMem> PMem::linkedBuffer(HwLink* link, u64 address, u64 granted, u64 size) {
    u8* p = link->map(address, granted);
    if (!p) {
        link->simple(hwlink::OP_PMEM_FREE, address);
        return nullptr;
    }
    Ref<PMem> m(new PMem());
    m->base = p;
    m->length = size;
    m->phys = u32(address);
    m->linked = true;
    m->enlist();
    return m;
}

Ref<PMem> PMem::create(u64 size, bool, u32 align) {
    if (size == 0 || size > cap.load() || size > 0x4000000 || (align & (align - 1))) return nullptr;
    if (HwLink* link = HwLink::get()) {
        u64 address = 0, granted = 0;
        if (link->simple(hwlink::OP_PMEM_ALLOC, size, align, 0, 0, &address, &granted) != hwlink::STATUS_OK)
            return nullptr;
        return linkedBuffer(link, address, granted, size);
    }
    Ref<PMem> m = create(size);
    if (!m) return nullptr;
    std::lock_guard<std::mutex> g(physLock);
    u64 a = align > 0x1000 ? align : 0x1000;
    u64 at = (nextLocalPhys + a - 1) & ~(a - 1);
    if (at + pageRound(size) > 0xFFFFF000ull) return nullptr;
    nextLocalPhys = at + pageRound(size);
    m->phys = u32(at);
    physBuffers().insert({m->phys, m.get()});
    return m;
}

u32 PMem::handle() {
    Ref<PMem> root = baseMemory();
    // Guest RAM of the link has no descriptor: the broker opens it by address.
    if (root->memfd < 0) return root->phys;
    u32 h = inodeOf(root->memfd);
    if (!h) return 0;
    std::lock_guard<std::mutex> g(handleLock);
    handles()[h] = WeakRef<PMem>(root);
    return h;
}

Ref<PMem> PMem::open(u32 handle) {
    if (!handle) return nullptr;
    {
        std::lock_guard<std::mutex> g(handleLock);
        auto it = handles().find(handle);
        if (it != handles().end()) {
            if (Ref<PMem> m = it->second.get()) return m;
            handles().erase(it);
        }
    }
    return openPhysical(handle);
}

Ref<PMem> PMem::openPhysical(u32 handle) {
    if (HwLink* link = HwLink::get()) {
        u64 address = 0, granted = 0;
        if (link->simple(hwlink::OP_PMEM_OPEN, handle, 0, 0, 0, &address, &granted) != hwlink::STATUS_OK)
            return nullptr;
        return linkedBuffer(link, address, granted, granted);
    }
    // Without a link only this process's own buffers can be opened.
    int fd = -1;
    u64 n = 0;
    {
        std::lock_guard<std::mutex> g(physLock);
        auto it = physBuffers().find(handle);
        if (it == physBuffers().end() || it->second->memfd < 0) return nullptr;
        fd = dup(it->second->memfd);
        n = it->second->length;
    }
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, pageRound(n), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    Ref<PMem> m(new PMem());
    m->base = static_cast<u8*>(p);
    m->length = n;
    m->memfd = fd;
    m->phys = handle;
    m->enlist();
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
    // Through the hardware link a block is guest RAM where it fits, so that it
    // has a bus address: a service given it as a shared buffer lets the
    // controller move a transfer straight into it. Large blocks stay out of
    // guest RAM, which the controllers' own memory comes from.
    if (HwLink* link = HwLink::get(); link && size <= link->ramSize() / GUEST_RAM_SHARE) {
        u64 held = plainInGuest.fetch_add(pageRound(size)) + pageRound(size);
        Ref<PMem> m = held <= link->ramSize() / GUEST_RAM_SHARE_ALL ? create(size, false, 0) : nullptr;
        if (m) {
            m->plainGuest = true;
            return m;
        }
        plainInGuest.fetch_sub(pageRound(size));
    }
    u64 len = pageRound(size);
    int fd = memfd_create("velnar-pmem", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, off_t(len)) != 0) {
        close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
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
    if (root->phys) w->phys = u32(root->phys + w->parentOffset);
    return w;
}

PMem::~PMem() {
    if (parent) return;  // the bytes belong to the base block
    if (phys) {
        std::lock_guard<std::mutex> g(physLock);
        auto range = physBuffers().equal_range(phys);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == this) {
                physBuffers().erase(it);
                break;
            }
    }
    if (plainGuest) plainInGuest.fetch_sub(pageRound(length));
    if (linked) {
        HwLink::unmap(base, pageRound(length));
        if (HwLink* link = HwLink::get()) link->simple(hwlink::OP_PMEM_FREE, phys);
        return;
    }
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
