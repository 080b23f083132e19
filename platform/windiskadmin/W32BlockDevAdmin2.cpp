#include "W32BlockDevAdmin2.h"
#include <mutex>
#include "../textio/StrConv.h"

namespace {
// The host side: what the last start published.
struct HostState {
    std::mutex lock;
    u32 published = 0;
    std::vector<DirectoryVolume> directories;
};
HostState& host() {
    static HostState s;
    return s;
}

Ref<String> deviceName(u32 n) { return String::create(HostDrives::DEVICE_PREFIX)->concat(StrConv::hex(n)); }

void withdrawLocked(HostState& h) {
    for (u32 i = 0; i < h.published; ++i) BlockDevRegistry::withdraw(deviceName(i));
    h.published = 0;
    h.directories.clear();
}

class Admin final : public W32BlockDevAdmin2 {
public:
    bool start() override {
        DriveSetting s = HostDrives::currentSetting();
        HostState& h = host();
        std::lock_guard<std::mutex> g(h.lock);
        withdrawLocked(h);
        for (u32 i = 0; i < s.drives.size(); ++i) {
            std::string path = s.drives[i];
            BlockDevRegistry::publish(deviceName(i), [i, path] { return HostDrives::openDrive(i, path); });
        }
        h.published = u32(s.drives.size());
        h.directories = s.directories;
        return true;
    }
    bool stop() override {
        HostState& h = host();
        std::lock_guard<std::mutex> g(h.lock);
        withdrawLocked(h);
        return true;
    }
    std::vector<DirectoryVolume> directoryVolumes() override {
        std::lock_guard<std::mutex> g(host().lock);
        return host().directories;
    }
    u32 driveCount() override {
        std::lock_guard<std::mutex> g(host().lock);
        return host().published;
    }
};
}

Ref<W32BlockDevAdmin2> W32BlockDevAdmin2::create(u32) { return Ref<W32BlockDevAdmin2>(new Admin()); }
