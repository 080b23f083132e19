#pragma once
// A block sink that keeps what a block-list decoder delivers, for the tests.
#include <map>
#include <string>
#include <vector>
#include "copycore/blocklist/BlockListDecoder.h"

namespace testsupport {

// Keeps every 512-byte block by number and the order they came in; refuses a
// short block, and every block once refuseAfter blocks are kept (0: never).
class MapSink : public BlockSink {
public:
    bool writeBlock(u64 block, const Ref<InStrm>& data) override {
        std::string b(512, 0);
        if (data->read(b.data(), 512) != 512) return false;
        if (refuseAfter && blocks.size() >= refuseAfter) return false;
        blocks[block] = b;
        order.push_back(block);
        return true;
    }
    u32 blockSize() override { return 512; }
    std::map<u64, std::string> blocks;
    std::vector<u64> order;
    size_t refuseAfter = 0;
};

}  // namespace testsupport
