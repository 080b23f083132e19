#pragma once
#include <array>
#include <vector>
#include "platform/system/Object.h"

// The master boot record of a source as read from block 0.
class MbrInfo : public virtual Object {
public:
    typedef std::array<u8, 16> Entry;
    // Invalid, without entries and with signature 0, when the buffer is shorter
    // than 512 bytes or lacks the 0x55 0xAA mark.
    static Ref<MbrInfo> create(const u8* block, u32 bytes);

    bool isValid() const { return valid; }
    u32 diskSignature() const { return signature; }
    // The table entries with a non-zero type byte, in slot order.
    const std::vector<Entry>& entries() const { return list; }

private:
    MbrInfo() = default;
    std::vector<Entry> list;
    u32 signature = 0;
    bool valid = false;
};
