#pragma once
#include <string>
#include "platform/system/Object.h"

// A loop device over a window of a file or block device, detached again when
// the last Ref goes. Needs the right to set up loop devices (root).
class LoopDevice : public virtual Object {
public:
    // Null when no loop device can be set up.
    static Ref<LoopDevice> attach(const std::string& backingPath, u64 byteOffset, u64 byteLength);
    const std::string& path() const { return devicePath; }
    ~LoopDevice() override;

private:
    LoopDevice() = default;
    std::string devicePath;
    int fd = -1;
};
