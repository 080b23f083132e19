/*
 * Keeps one process-wide record of the block devices published for the host's drives, and lets any
 * number of Admin objects work on it. start empties the record, then publishes drives and volumes
 * from the current setting; mount adds further devices; stop takes them back out of the registry.
 * The queries answer from the record, so they reflect the last start and not later changes of the
 * setting.
 */
#include "W32BlockDevAdmin2.h"
#include <mutex>
#include "../blockdevsvc/FileBlockDev.h"
#include "../textio/StrConv.h"

namespace {
// The host side: what the last start published.
struct HostState {
    std::mutex lock;
    u32 published = 0;
    std::vector<DirectoryVolume> directories;
    std::vector<HostVolume> volumes;
    std::vector<std::string> mounted;
};
HostState& host() {
    // Built on the first call and shared by each Admin, so a stop through one object withdraws
    // what another one started.
    static HostState s;
    return s;
}

// The number is written in hexadecimal: drive 16 gets a name ending in 10.
Ref<String> deviceName(u32 n) { return String::create(HostDrives::DEVICE_PREFIX)->concat(StrConv::hex(n)); }
Ref<String> volumeName(char letter) {
    return String::create(HostVolumes::DEVICE_PREFIX)->concat(StrConv::hex(u32(letter - 'A')));
}

// The caller must hold h.lock; the mutex is not recursive, so taking it here would deadlock. Names
// are rebuilt from the count and the lists, so the registry is emptied before these are cleared.
void withdrawLocked(HostState& h) {
    for (u32 i = 0; i < h.published; ++i) BlockDevRegistry::withdraw(deviceName(i));
    for (const HostVolume& v : h.volumes) BlockDevRegistry::withdraw(volumeName(v.letter));
    for (const std::string& m : h.mounted) BlockDevRegistry::withdraw(String::create(m));
    h.published = 0;
    h.directories.clear();
    h.volumes.clear();
    h.mounted.clear();
}

class Admin final : public W32BlockDevAdmin2 {
public:
    bool start() override {
        DriveSetting s = HostDrives::currentSetting();
        HostState& h = host();
        std::lock_guard<std::mutex> g(h.lock);
        // A repeated start first removes the old names, mounted devices included, so none outlives
        // a setting with fewer drives.
        withdrawLocked(h);
        for (u32 i = 0; i < s.drives.size(); ++i) {
            std::string path = s.drives[i];
            // The lambda captures copies, because the setting and the loop variables are gone once
            // start returns.
            BlockDevRegistry::publish(deviceName(i), [i, path] { return HostDrives::openDrive(i, path); });
        }
        h.published = u32(s.drives.size());
        h.directories = s.directories;
        h.volumes = HostVolumes::volumesOf(s);
        for (const HostVolume& v : h.volumes)
            BlockDevRegistry::publish(volumeName(v.letter), [v] { return HostVolumes::openVolume(v); });
        return true;
    }
    bool stop() override {
        HostState& h = host();
        std::lock_guard<std::mutex> g(h.lock);
        withdrawLocked(h);
        return true;
    }
    std::vector<DirectoryVolume> directoryVolumes() override {
        // The copy is made before the guard releases the lock, so callers may keep it across a
        // later start or stop.
        std::lock_guard<std::mutex> g(host().lock);
        return host().directories;
    }
    u32 driveCount() override {
        std::lock_guard<std::mutex> g(host().lock);
        return host().published;
    }
    std::vector<HostVolume> volumes() override {
        std::lock_guard<std::mutex> g(host().lock);
        return host().volumes;
    }
    std::vector<PartitionExtent> location(const Ref<String>& name) override {
        std::lock_guard<std::mutex> g(host().lock);
        // Volume C has index 2, so its name ends in 2. Directory volumes are passed over because
        // they have no block range on a drive.
        for (const HostVolume& v : host().volumes)
            if (v.dir.empty() && name && volumeName(v.letter)->equals(name)) return {{v.start, v.length}};
        return {};
    }
    bool mount(const Ref<BlockDev>& device, const Ref<String>& name) override {
        if (!device || !name || BlockDevRegistry::has(name)) return false;
        std::lock_guard<std::mutex> g(host().lock);
        BlockDevRegistry::publish(name->str().c_str(), device);
        // Remembered so that stop, or the next start, withdraws this name too.
        host().mounted.push_back(name->str());
        return true;
    }
    bool mount(const Ref<String>& hostPath, const Ref<String>& name) override {
        if (!hostPath) return false;
        Ref<FileBlockDev> dev = FileBlockDev::create(hostPath->str(), false);
        if (!dev) return false;
        dev->setTexts(name, String::create("FILE/0/0/0/0/0/0"), String::create(""), String::create(""),
                      String::create(""));
        // This overload takes no lock itself, since the other one locks the same mutex; a taken
        // name is refused there.
        return mount(Ref<BlockDev>(dev), name);
    }
};
}

Ref<W32BlockDevAdmin2> W32BlockDevAdmin2::create(u32) { return Ref<W32BlockDevAdmin2>(new Admin()); }
