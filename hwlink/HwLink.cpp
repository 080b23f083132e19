/*
 * Keeps one lazily made connection to the broker for the whole process and sends requests over it.
 * The first get connects and exchanges a hello, which yields the RAM size and the descriptor that
 * map uses. The wrappers build a Request and pass it to call, which lets one exchange at a time
 * onto the shared socket. linkLock guards the choice of link, while each link's own lock guards
 * its socket.
 */
#include "HwLink.h"
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include "LinkSocket.h"

using namespace hwlink;

namespace {
std::mutex linkLock;
HwLink* current = nullptr;
bool looked = false;
std::string override;
// Tells use("") apart from use never having been called: the first means no link, the second falls
// back to the environment variable.
bool overridden = false;
}  // namespace

HwLink* HwLink::get() {
    std::lock_guard<std::mutex> g(linkLock);
    if (looked) return current;
    // Set before connecting, so a failed attempt is remembered too and later calls return null
    // until use resets it.
    looked = true;
    std::string p =
        overridden ? override : std::string(std::getenv("VELNAR_HWLINK") ? std::getenv("VELNAR_HWLINK") : "");
    if (p.empty()) return nullptr;
    HwLink* l = new HwLink();
    l->path = p;
    l->fd = connectTo(p);
    Request hello{OP_HELLO, 0, 0, 0, 0, 0};
    Reply r{};
    if (l->fd < 0 || !sendRequest(l->fd, hello) || !readReply(l->fd, &r, nullptr, &l->ramFd) || r.status != 0 ||
        l->ramFd < 0) {
        // The destructor closes whichever descriptors were obtained before the failure.
        delete l;
        return nullptr;
    }
    l->ram = r.v0;
    current = l;
    return current;
}

void HwLink::use(const std::string& socketPath) {
    std::lock_guard<std::mutex> g(linkLock);
    delete current;
    current = nullptr;
    looked = false;
    override = socketPath;
    overridden = true;
}

HwLink::~HwLink() {
    if (fd >= 0) close(fd);
    if (ramFd >= 0) close(ramFd);
}

// Takes no lock and leaves the descriptor open on failure; both are up to the caller.
bool HwLink::callOn(int fd, const Request& r, Reply* reply, const void* payload, std::vector<u8>* answer) {
    if (fd >= 0 && sendRequest(fd, r, payload) && readReply(fd, reply, answer)) return true;
    *reply = Reply{STATUS_LINK_DOWN, 0, 0, 0};
    return false;
}

bool HwLink::call(const Request& r, Reply* reply, const void* payload, std::vector<u8>* answer) {
    std::lock_guard<std::mutex> g(lock);
    if (callOn(fd, r, reply, payload, answer)) return true;
    if (fd >= 0) close(fd);
    // After a failed exchange the stream position is unknown, so the socket is dropped. Later
    // calls then fail at once with STATUS_LINK_DOWN, without reconnecting.
    fd = -1;
    return false;
}

s32 HwLink::simple(u32 op, u64 a, u64 b, u64 c, u64 d, u64* v0, u64* v1) {
    Request r{op, 0, a, b, c, d};
    Reply rep{};
    call(r, &rep);
    if (v0) *v0 = rep.v0;
    if (v1) *v1 = rep.v1;
    return rep.status;
}

int HwLink::openConnection() { return connectTo(path); }

u8* HwLink::map(u64 phys, u64 size) {
    // phys > ram is tested first so that ram - phys cannot wrap. With ram 0x8000 and phys 0x7000,
    // a size of 0x2000 exceeds the 0x1000 left and gives null.
    if (size == 0 || phys % 0x1000 || phys > ram || size > ram - phys) return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, ramFd, off_t(phys));
    return p == MAP_FAILED ? nullptr : static_cast<u8*>(p);
}

void HwLink::unmap(u8* p, u64 size) {
    if (p) munmap(p, size);
}

bool HwLink::floppyMedium(u32 index, const std::string& imagePath, bool writeProtected, std::string* error) {
    Request r{OP_UFI_MEDIUM, u32(imagePath.size()), index, writeProtected ? 1u : 0u, 0, 0};
    Reply rep{};
    std::vector<u8> out;
    // An overlong path is refused before anything is sent, leaving the error text empty.
    bool ok = imagePath.size() <= MAX_PAYLOAD && call(r, &rep, imagePath.data(), &out) && rep.status == STATUS_OK;
    if (error) error->assign(out.begin(), out.end());
    return ok;
}

bool HwLink::qmp(const std::string& json, std::string* answer) {
    Request r{OP_QMP, u32(json.size()), 0, 0, 0, 0};
    Reply rep{};
    std::vector<u8> out;
    bool ok = json.size() <= MAX_PAYLOAD && call(r, &rep, json.data(), &out) && rep.status == STATUS_OK;
    if (answer) answer->assign(out.begin(), out.end());
    return ok;
}
