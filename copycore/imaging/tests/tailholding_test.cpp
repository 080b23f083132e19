#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "copycore/blocklist/BlockListFormat.h"
#include "copycore/imaging/TailHoldingSource.h"

namespace {
// A block-list stream given as bytes, handed out in pieces of at most `piece`.
class BytesSource : public BlockListSource {
public:
    BytesSource(std::vector<u8> bytes, u32 piece, u64 unreadable)
        : bytes(std::move(bytes)), piece(piece), unreadable(unreadable) {}
    u32 fill(const Ref<MemOutStream>& out) override {
        u32 n = u32(std::min<size_t>({bytes.size() - at, piece, out->room()}));
        out->write(bytes.data() + at, n);
        at += n;
        return n;
    }
    u32 read(void*, u32) override { return 0; }
    u64 blocksRead() override { return 0; }
    u64 highestBlockRead() override { return 0; }
    u64 blocksUnreadable() override { return unreadable; }
    UnreadableList unreadableAreas() override { return {}; }

private:
    std::vector<u8> bytes;
    size_t at = 0;
    u32 piece;
    u64 unreadable;
};

std::vector<u8> stream(size_t dataBytes, bool endHeader) {
    std::vector<u8> s(dataBytes);
    for (size_t i = 0; i < s.size(); ++i) s[i] = u8(i * 7 + i / 251);
    u8 h[RAW_HEADER_BYTES];
    makeRawHeader(h, endHeader ? ALL_ONES64 : 5);
    s.insert(s.end(), h, h + RAW_HEADER_BYTES);
    return s;
}

// Everything the holding source gives, by fills of `room` bytes (read for
// rooms below the direct fill's) until it reports the end.
std::vector<u8> drain(TailHoldingSource& s, u32 room) {
    std::vector<u8> got, buffer(room);
    for (u32 rounds = 0; rounds < 1000000; ++rounds) {
        u32 n = s.read(buffer.data(), room);
        if (n == 0) break;
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    return got;
}
}  // namespace

// The stream goes out whole unless blocks were unreadable and it ends in the
// closing header: that header alone is held back, whatever the sizes of the
// reads and of the inner source's pieces.
TEST(TailHoldingSource, DropsOnlyTheClosingHeaderOfAStreamWithUnreadableBlocks) {
    struct {
        size_t data;
        bool endHeader;
        u64 unreadable;
        bool dropped;
    } cases[] = {{70000, true, 0, false}, {70000, true, 3, true}, {70000, false, 3, false},
                 {10, true, 3, true},     {0, true, 3, true},     {0, true, 0, false}};
    for (const auto& c : cases)
        for (u32 room : {1u, 7u, 22u, 23u, 4095u, 4096u, 0x20000u})
            for (u32 piece : {1u, 21u, 4096u, 0x100000u}) {
                std::vector<u8> all = stream(c.data, c.endHeader);
                TailHoldingSource s(Ref<BlockListSource>(new BytesSource(all, piece, c.unreadable)), RAW_HEADER_BYTES);
                std::vector<u8> got = drain(s, room);
                if (c.dropped) all.erase(all.end() - RAW_HEADER_BYTES, all.end());
                EXPECT_TRUE(got == all) << c.data << " bytes, room " << room << ", piece " << piece << ": "
                                        << got.size() << " of " << all.size();
                EXPECT_EQ(s.leftOpen(), c.dropped) << c.data << " bytes, room " << room;
            }
}
