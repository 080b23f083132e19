// A block list from an image, walked by the restore's structure check in
// pieces of any size: any bytes must be accepted or found damaged, never an
// over-read or a hang, and pieces of another size must come to the same
// verdict. The first byte chooses the piece size, the next eight the
// stream's highest block.
#include <cstring>
#include "copycore/blocklist/BlockListScan.h"

namespace {

struct Verdict {
    bool damaged, atEnd;
    u64 blocks, bytes;
};

Verdict walk(const uint8_t* p, size_t left, u64 highest, size_t piece) {
    BlockListScan scan(512, highest);
    while (left > 0 && !scan.damaged()) {
        size_t n = left < piece ? left : piece;
        scan.feed(p, n);
        p += n;
        left -= n;
    }
    return {scan.damaged(), scan.atEnd(), scan.blocks(), scan.bytes()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9 || size > 0x100000) return 0;
    size_t piece = size_t(data[0]) * 13 + 1;
    u64 highest;
    std::memcpy(&highest, data + 1, 8);
    Verdict a = walk(data + 9, size - 9, highest, piece);
    Verdict b = walk(data + 9, size - 9, highest, size);
    if (a.damaged != b.damaged || a.atEnd != b.atEnd || a.blocks != b.blocks) __builtin_trap();
    if (!a.damaged && a.bytes != size - 9) __builtin_trap();
    return 0;
}
