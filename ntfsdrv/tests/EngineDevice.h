#pragma once
#include "platform/blockdevsvc/BlockDevForwarder.h"

// A platform device seen as the engine's BlockDevice, as the engine hands
// its devices to the driver.
class EngineDevice : public BlockDeviceForwarder {
public:
    static Ref<BlockDevice> over(const Ref<BlockDev>& d) { return Ref<BlockDevice>(new EngineDevice(d)); }

private:
    explicit EngineDevice(const Ref<BlockDev>& d) : BlockDeviceForwarder(d) {}
};
