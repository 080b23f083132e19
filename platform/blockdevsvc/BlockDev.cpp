/*
 * Opens block devices by name and carries shared-buffer transfers over to a device's plain reads
 * and writes. Names map to opener functions in one table for the whole process, guarded by a
 * single mutex. A name not in the table is tried as a channel device.
 */
#include "BlockDev.h"
#include "ChannelBlockDev.h"
#include <map>
#include <mutex>
#include <string>
#include "ChannelBlockDev.h"

namespace {
std::mutex regLock;
// Keys are upper-cased: device names compare without regard to case.
std::map<std::string, BlockDevRegistry::Opener>& registry() {
    // Built on first use; callers must hold regLock.
    static std::map<std::string, BlockDevRegistry::Opener> m;
    return m;
}
std::string key(const Ref<String>& name) { return name ? name->toUpper()->str() : std::string(); }
}

Ref<BlockDev> BlockDev::create(const Ref<String>& name) {
    // The opener is copied under the lock but run after its release, so it may use the registry
    // itself without a deadlock.
    BlockDevRegistry::Opener opener;
    {
        std::lock_guard<std::mutex> g(regLock);
        auto it = registry().find(key(name));
        if (it != registry().end()) opener = it->second;
    }
    if (opener) return opener();
    // Else a device another program publishes: booted drives and USB media.
    return ChannelBlockDev::open(name);
}

void BlockDevRegistry::publish(const Ref<String>& name, Opener opener) {
    std::lock_guard<std::mutex> g(regLock);
    registry()[key(name)] = std::move(opener);
}

void BlockDevRegistry::publish(const char* name, const Ref<BlockDev>& device) {
    Ref<BlockDev> d = device;
    // The opener holds a reference, so the device lives until withdrawn or replaced, and each open
    // returns this same one.
    publish(String::create(name), [d] { return d; });
}

void BlockDevRegistry::withdraw(const Ref<String>& name) {
    std::lock_guard<std::mutex> g(regLock);
    registry().erase(key(name));
}

void BlockDevRegistry::withdrawAll() {
    std::lock_guard<std::mutex> g(regLock);
    registry().clear();
}

bool BlockDevRegistry::has(const Ref<String>& name) {
    std::lock_guard<std::mutex> g(regLock);
    return registry().count(key(name)) != 0;
}

u8* SharedBufferHelper::window(u32 count, u32 blockSize, u32 byteOffset) const {
    if (!shared) return nullptr;
    u64 need = u64(count) * blockSize;
    // Subtracting avoids a wrapping sum: in 4096 bytes, offset 3584 leaves 512, too few for two
    // 512-byte blocks.
    if (u64(byteOffset) > shared->size() || need > shared->size() - byteOffset) return nullptr;
    return shared->data() + byteOffset;
}

u32 SharedBufferHelper::read(BlockDev& dev, u64 lba, u32 count, u32 byteOffset) const {
    u8* w = window(count, dev.blockSize(), byteOffset);
    return w ? dev.read(lba, count, w) : 0;
}

u32 SharedBufferHelper::write(BlockDev& dev, u64 lba, u32 count, u32 byteOffset) const {
    u8* w = window(count, dev.blockSize(), byteOffset);
    return w ? dev.write(lba, count, w) : 0;
}
