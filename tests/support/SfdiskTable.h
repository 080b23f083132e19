#pragma once
#include <string>
#include <vector>
#include "platform/system/Types.h"

namespace testsupport {

// One partition as `sfdisk --json` lists it.
struct SfdiskPartition {
    u32 number = 0;  // the number at the end of the node name: 1-4 primary, 5 on logical
    u64 start = 0;
    u64 size = 0;
    std::string type;  // hexadecimal, as sfdisk writes it ("c", "83", "5")
    bool bootable = false;
};

// The partitions sfdisk reads from an image; false when it refuses the table.
bool readSfdiskTable(const std::string& image, std::vector<SfdiskPartition>* out, std::string* raw = nullptr);

}  // namespace testsupport
