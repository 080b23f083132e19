#pragma once
#include "platform/blockdevsvc/BlockDev.h"

// A drive or partition as handed to the copy engine: a device, a sector
// offset on it (all ones: the whole device) and a display name.
class Medium : public virtual Object {
public:
    Medium() = default;
    Medium(const Ref<BlockDev>& device, u64 offset, const Ref<String>& name);
    ~Medium() override;

    Ref<BlockDev> device;
    u64 offset = 0;
    Ref<String> name;
};
