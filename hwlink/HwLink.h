#pragma once
#include <mutex>
#include <string>
#include <vector>
#include "LinkProtocol.h"

// This process's connection to the hardware broker (VELNAR_HWLINK names its
// socket). Without a broker the kernel device operations refuse, and physical
// memory is plain shared memory of this process.
class HwLink {
public:
    // The process's link, null when none is configured or it cannot be reached.
    static HwLink* get();
    // Points the process at another broker socket ("" for none) and drops the old link.
    static void use(const std::string& socketPath);

    // One request and its reply; false when the link is gone (reply status
    // then STATUS_LINK_DOWN).
    bool call(const hwlink::Request& r, hwlink::Reply* reply, const void* payload = nullptr,
              std::vector<u8>* answer = nullptr);
    // The same on a connection of the caller's own (waits that block).
    int openConnection();
    static bool callOn(int fd, const hwlink::Request& r, hwlink::Reply* reply, const void* payload = nullptr,
                       std::vector<u8>* answer = nullptr);

    // Maps [phys, phys + size) of guest RAM; null when outside it.
    u8* map(u64 phys, u64 size);
    static void unmap(u8* p, u64 size);
    u64 ramSize() const { return ram; }

    // A monitor command of the tests (hot-plug, removal, media); its answer.
    bool qmp(const std::string& json, std::string* answer);
    // Puts a medium into the index-th stand-in floppy drive ("" takes it out).
    bool floppyMedium(u32 index, const std::string& imagePath, bool writeProtected, std::string* error);
    // Short forms of one request.
    s32 simple(u32 op, u64 a = 0, u64 b = 0, u64 c = 0, u64 d = 0, u64* v0 = nullptr, u64* v1 = nullptr);

    ~HwLink();

private:
    HwLink() = default;
    std::string path;
    int fd = -1;
    int ramFd = -1;
    u64 ram = 0;
    std::mutex lock;
};
