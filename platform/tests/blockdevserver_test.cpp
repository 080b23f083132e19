/*
 * Checks a block device server against a medium held in RAM that logs the pieces it is asked to
 * move. The first tests build request bytes by hand and pass them straight to the server's
 * handler, then compare the answer with the medium's bytes and its log, which shows how a request
 * was split, scaled or cut short. The later tests publish the server on a channel, run it on a
 * second thread and reach it by name through the client. The fixture closes the channel before it
 * joins that thread.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "platform/blockdevsvc/BlockDevServer.h"
#include "platform/blockdevsvc/ChannelBlockDev.h"
#include "platform/system/Mem.h"
#include "platform/system/Thd.h"
#include "tests/support/TestSupport.h"

namespace {

// A medium of RAM blocks that records the pieces it was asked for.
class RamMedium : public BlockMedium {
public:
    // Media of 65536 blocks or more get no RAM, so a test can claim 2^30 blocks at no cost;
    // transferPiece then takes the path for pieces beyond the RAM.
    RamMedium(u64 blocks, u32 blockSize, u32 scale = 1, bool geometry = true)
        : blocks(blocks),
          bs(blockSize),
          n(scale),
          geo(geometry),
          bytes(size_t(blocks < 65536 ? blocks : 0) * blockSize) {}
    bool ready() override { return !notReady; }
    bool logicalBlockCount(u64* count) override {
        *count = blocks / n;
        return true;
    }
    u32 logicalBlockSize() override { return bs * n; }
    u32 deviceBlockSize() override { return bs; }
    u64 deviceBlockCount() override { return blocks; }
    u32 scale() override { return n; }
    bool hasGeometry() override { return geo; }
    bool beginTransfer(bool, u64, u64) override { return true; }
    bool transferPiece(bool write, u64 first, u32 count, u8* data) override {
        // Logged before the failure check, so a piece that fails still appears in the log.
        pieces.push_back({first, count});
        // Zero turns the fault off. Only the start of a piece is compared, so one that begins
        // below failAt succeeds even if it runs past it.
        if (failAt && first >= failAt) return false;
        if ((first + count) * bs > bytes.size()) return true;  // beyond the RAM: zeros, writes dropped
        // Mem::copy takes the source first, the reverse of memcpy.
        if (write) Mem::copy(data, &bytes[first * bs], count * bs);
        else Mem::copy(&bytes[first * bs], data, count * bs);
        return true;
    }
    // Records the bus address of each piece, then moves it through data.
    bool transferPieceAt(bool write, u64 first, u32 count, u8* data, u32 busAddress) override {
        // The call below logs the piece as well, so a piece with a bus address appears in both
        // lists.
        busPieces.push_back({first, busAddress});
        return transferPiece(write, first, count, data);
    }
    void deviceInfo(Ref<String> texts[8]) override {
        // The client test reads the fifth text as the name and the last as the firmware. Changing
        // a text's length also changes the payload size that the deviceInfo check expects.
        const char* t[] = {"USB 2.0 (EHCI)", "N/A", "2", "0", "Duplora Stick", "N/A", "N/A", "1.00\n1A2B\n0005"};
        for (int i = 0; i < 8; ++i) texts[i] = String::create(t[i]);
    }
    u32 maxTransfer() override { return 0x10000; }
    u32 mediumPresent() override { return 1; }

    u64 blocks;
    u32 bs, n;
    bool geo;
    std::vector<u8> bytes;
    std::vector<std::pair<u64, u32>> pieces;
    std::vector<std::pair<u64, u32>> busPieces;  // (first block, bus address)
    u64 failAt = 0;
    bool notReady = false;
};

struct Answer {
    u32 word;
    std::vector<u8> payload;
};

// Presets the reply word to 0xDEAD, so that a command which never sets a result can be told from
// one that answers 0.
Answer ask(const Ref<BlockDevServer>& s, u32 command, const std::vector<u8>& payload) {
    Ref<OutMsg> r = OutMsg::create(0);
    r->setWord(0xDEAD);
    s->handle(command, payload.data(), u32(payload.size()), r);
    return {r->word(), r->payload()};
}

// Builds a request head: a 64-bit first block and a 32-bit count, both little-endian, and for the
// shared commands a 32-bit buffer offset. The offset is passed as s64 so that -1 can mean none
// while 0xFFFFFE00 stays a real offset.
std::vector<u8> range(u64 first, u32 count, s64 offset = -1) {
    std::vector<u8> p(offset < 0 ? 12 : 16);
    putLE64(p.data(), first);
    putLE32(p.data() + 8, count);
    if (offset >= 0) putLE32(p.data() + 12, u32(offset));
    return p;
}

TEST(BlockDevServer, TransfersStopAtTheEndOfTheMedium) {
    Ref<RamMedium> m = makeRef<RamMedium>(100, 512);
    Ref<BlockDevServer> s = BlockDevServer::create(m);
    // Of ten blocks from 96 only four exist. For the start ALL_ONES64 - 1, adding the count of 5
    // wraps round to 3, which would look like an end inside the medium.
    struct Case {
        u64 first;
        u32 count;
        u32 result;
    } cases[] = {{0, 0, 0}, {96, 10, 4}, {100, 1, 0}, {ALL_ONES64 - 1, 5, 0}, {0, 200, 100}};
    for (const Case& c : cases) {
        Answer a = ask(s, BlockDevCommand::read, range(c.first, c.count));
        EXPECT_EQ(a.word, c.result) << c.first;
        EXPECT_EQ(a.payload.size(), c.result * 512u) << c.first;
    }
    // Pieces of 64 KiB: 128 blocks of 512 bytes each.
    m->pieces.clear();
    ask(s, BlockDevCommand::read, range(0, 100));
    EXPECT_EQ(m->pieces.size(), 1u);
    Ref<RamMedium> big = makeRef<RamMedium>(1000, 512);
    Ref<BlockDevServer> sb = BlockDevServer::create(big);
    ask(sb, BlockDevCommand::read, range(0, 300));
    // 300 blocks split into 128, 128 and 44, so the third piece starts at 256. The size is
    // asserted because the next line indexes that piece.
    ASSERT_EQ(big->pieces.size(), 3u);
    EXPECT_EQ(big->pieces[2], (std::pair<u64, u32>{256, 44}));
    // A failing piece ends the transfer; what moved stays counted.
    big->failAt = 128;
    // The piece at 0 moves its 128 blocks; the one at 128 reaches failAt and is refused.
    EXPECT_EQ(ask(sb, BlockDevCommand::read, range(0, 300)).word, 128u);
    EXPECT_EQ(ask(sb, 13, {}).word, 0xDEADu) << "an unknown command sets no result";
    EXPECT_TRUE(ask(sb, 13, {}).payload.empty());
    EXPECT_EQ(ask(sb, BlockDevCommand::read, {1, 2, 3}).word, 0u) << "a request too short for its head";
}

TEST(BlockDevServer, GeometryBlockAndFourKMode) {
    // Cylinders are the block count over 16 * 63 = 1008, rounded down: 2000000 gives 1984.
    // 100000000 would give 99206, which does not fit the 16-bit field and is held at 0xFFFF.
    for (auto [blocks, cylinders] : {std::pair<u64, u32>{2000000, 1984}, {100000000, 0xFFFF}}) {
        Ref<BlockDevServer> s = BlockDevServer::create(makeRef<RamMedium>(blocks, 512));
        // The highest address names the geometry block, and one block comes back although seven
        // are asked for.
        Answer a = ask(s, BlockDevCommand::read, range(ALL_ONES64, 7));
        ASSERT_EQ(a.word, 1u);
        ASSERT_EQ(a.payload.size(), 512u);
        EXPECT_EQ(getLE16(&a.payload[2]), cylinders);
        EXPECT_EQ(getLE16(&a.payload[6]), 16u);
        EXPECT_EQ(getLE16(&a.payload[12]), 63u);
    }
    // 4096-byte logical blocks over 512-byte device blocks: addresses scale by 8.
    Ref<RamMedium> m = makeRef<RamMedium>(1000001, 512, 8, false);
    Ref<BlockDevServer> s = BlockDevServer::create(m);
    EXPECT_EQ(ask(s, BlockDevCommand::read, range(ALL_ONES64, 1)).word, 0u);
    Answer a = ask(s, BlockDevCommand::read, range(2, 1));
    EXPECT_EQ(a.word, 1u);
    // One piece after two reads: the geometry request that was answered with 0 never reached the
    // medium.
    ASSERT_EQ(m->pieces.size(), 1u);
    EXPECT_EQ(m->pieces[0], (std::pair<u64, u32>{16, 8}));
    // The last logical block has one device block: it moves, but counts as none.
    EXPECT_EQ(ask(s, BlockDevCommand::read, range(125000, 1)).word, 0u);
}

TEST(BlockDevServer, FlagsInfoAndSharedBuffer) {
    Ref<RamMedium> m = makeRef<RamMedium>(1000, 512);
    Ref<BlockDevServer> s = BlockDevServer::create(m);
    std::vector<u8> all(4);
    putLE32(all.data(), 0xFFFFFFFF);
    // Only bit 24 follows the request: asking for all bits gives 0x1000003, asking for none leaves
    // the low two set, and flagMask reports bit 24 alone.
    EXPECT_EQ(ask(s, BlockDevCommand::setFlags, all).word, 0x1000003u);
    EXPECT_EQ(ask(s, BlockDevCommand::setFlags, {0, 0, 0, 0}).word, 3u);
    EXPECT_EQ(ask(s, BlockDevCommand::flagMask, {}).word, 0x1000000u);
    EXPECT_EQ(ask(s, BlockDevCommand::readShared, range(0, 1, 0)).word, 0u) << "nothing attached";
    Ref<PMem> buf = PMem::create(0x10000);
    std::vector<u8> h(4);
    putLE32(h.data(), buf->handle());
    EXPECT_EQ(ask(s, BlockDevCommand::attachSharedBuffer, h).word, 1u);
    EXPECT_EQ(ask(s, BlockDevCommand::readShared, range(0, 200, 0)).word, 0u) << "102,400 bytes do not fit";
    // 128 * 512 is exactly the buffer's 65536 bytes, the largest read that fits at offset 0.
    EXPECT_EQ(ask(s, BlockDevCommand::readShared, range(0, 128, 0)).word, 128u);
    // Offset and length together must fit, also where their sum passes 32 bits.
    EXPECT_EQ(ask(s, BlockDevCommand::readShared, range(0, 2, 0x10000 - 512)).word, 0u);
    // 0xFFFFFE00 + 512 is 2^32, which becomes 0 in 32 bits and would pass a check made at that
    // width.
    EXPECT_EQ(ask(s, BlockDevCommand::writeShared, range(0, 1, 0xFFFFFE00)).word, 0u);
    Mem::fill(buf->data() + 512, 512, 0x77);
    EXPECT_EQ(ask(s, BlockDevCommand::writeShared, range(9, 1, 512)).word, 1u);
    EXPECT_EQ(m->bytes[9 * 512 + 100], 0x77);
    EXPECT_EQ(ask(s, BlockDevCommand::attachSharedBuffer, {9, 9, 9, 9}).word, 0u);
    EXPECT_EQ(ask(s, BlockDevCommand::readShared, range(0, 1, 0)).word, 0u) << "the failed attach dropped the buffer";
    Answer info = ask(s, BlockDevCommand::deviceInfo, {});
    EXPECT_EQ(info.word, 1u);
    // Four bytes for each of the eight texts plus their characters, without terminators: 32 + 52 =
    // 84.
    EXPECT_EQ(info.payload.size(), 8 * 4 + 14 + 3 + 1 + 1 + 13 + 3 + 3 + 14u);
}

// A shared buffer with a bus address (physical memory) reaches the medium as
// that address at every piece's place; other memory goes through its bytes.
TEST(BlockDevServer, SharedPiecesCarryTheBuffersBusAddress) {
    Ref<RamMedium> m = makeRef<RamMedium>(1000, 512);
    Ref<BlockDevServer> s = BlockDevServer::create(m);
    Ref<PMem> physical = PMem::create(0x30000, false, 0x1000);
    ASSERT_TRUE(physical && physical->physical());
    // i * 7 alone repeats every 256 bytes; the i / 512 term makes the blocks differ, so data from
    // a wrong block shows up in the comparison.
    for (u32 i = 0; i < 200 * 512; ++i) m->bytes[i] = u8(i * 7 + i / 512);
    std::vector<u8> h(4);
    putLE32(h.data(), physical->handle());
    ASSERT_EQ(ask(s, BlockDevCommand::attachSharedBuffer, h).word, 1u);
    // 130 blocks are 1024 bytes more than one 64 KiB piece, which forces a second piece whose
    // address must have advanced.
    EXPECT_EQ(ask(s, BlockDevCommand::readShared, range(3, 130, 0x1E00)).word, 130u);
    // Pieces of 64 KiB: blocks 3 to 130, then 131 and 132.
    ASSERT_EQ(m->busPieces.size(), 2u);
    EXPECT_EQ(m->busPieces[0], std::make_pair(u64(3), physical->physical() + 0x1E00));
    EXPECT_EQ(m->busPieces[1], std::make_pair(u64(131), physical->physical() + 0x1E00 + 0x10000));
    EXPECT_EQ(std::memcmp(physical->data() + 0x1E00, &m->bytes[3 * 512], 130 * 512), 0);

    Ref<PMem> plain = PMem::create(0x10000);
    ASSERT_EQ(plain->physical(), 0u);
    putLE32(h.data(), plain->handle());
    // Attaching again replaces the physical buffer, so the next shared read must no longer carry
    // its address.
    ASSERT_EQ(ask(s, BlockDevCommand::attachSharedBuffer, h).word, 1u);
    m->busPieces.clear();
    EXPECT_EQ(ask(s, BlockDevCommand::readShared, range(3, 8, 0)).word, 8u);
    EXPECT_TRUE(m->busPieces.empty()) << "memory without a bus address goes through its bytes";
    EXPECT_EQ(std::memcmp(plain->data(), &m->bytes[3 * 512], 8 * 512), 0);
}

TEST(BlockDevServer, WritesTakeOnlyTheWholeBlocksThatCame) {
    Ref<RamMedium> m = makeRef<RamMedium>(100, 512);
    Ref<BlockDevServer> s = BlockDevServer::create(m);
    std::vector<u8> p = range(10, 4);
    // Resizing keeps the 12-byte head and appends two whole blocks and 100 bytes, though the head
    // announces four blocks.
    p.resize(12 + 2 * 512 + 100, 0x42);
    EXPECT_EQ(ask(s, BlockDevCommand::write, p).word, 2u);
    EXPECT_EQ(m->bytes[11 * 512 + 511], 0x42);
    EXPECT_EQ(m->bytes[12 * 512], 0);
    // A plain read is capped at 16 MiB of data.
    Ref<RamMedium> huge = makeRef<RamMedium>(u64(1) << 30, 512);
    Ref<BlockDevServer> sh = BlockDevServer::create(huge);
    Answer a = ask(sh, BlockDevCommand::read, range(0, 0xFFFFFFFF));
    // 16 MiB over 512 bytes is 32768 blocks.
    EXPECT_EQ(a.word, 32768u);
    EXPECT_EQ(a.payload.size(), 16u << 20);
}

// The client over a served channel: a private run folder keeps the names of
// this test to itself.
class ChannelClient : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
    // Closing first lets the serving thread finish, so the join does not have to run out its
    // limit. Either member is null if the test stopped before serve() had set it.
    void TearDown() override {
        if (chn) chn->close();
        if (worker) worker->join(5000);
        unsetenv("XDG_RUNTIME_DIR");
    }
    void serve(const Ref<BlockMedium>& medium, const char* name) {
        struct Accept : ConMan {
            bool connect(u32) override { return true; }
            void disconnect(u32) override {}
        };
        chn = Chn::create(makeRef<Accept>(), BlockDevServer::channelName(String::create(name)));
        ASSERT_TRUE(chn);
        // A local copy, because naming the member in the lambda would capture the fixture's
        // pointer. The thread holds its own references to the channel and the server.
        Ref<Chn> c = chn;
        Ref<BlockDevServer> s = BlockDevServer::create(medium);
        worker = Thd::create([c, s] { s->serve(c, nullptr); });
    }
    testsupport::TempDir dir;
    Ref<Chn> chn;
    Ref<Thd> worker;
};

TEST_F(ChannelClient, LargeTransfersAreSplitAndNeverShort) {
    Ref<RamMedium> m = makeRef<RamMedium>(40000, 1024);  // 40 MiB
    for (size_t i = 0; i < m->bytes.size(); ++i) m->bytes[i] = u8(i * 7 + i / 4096);
    serve(m, "USBEHCI0BD10");
    EXPECT_FALSE(BlockDev::create(String::create("USBEHCI0BD20")));
    // Opened in lower case although served in upper case: device names ignore case here.
    Ref<BlockDev> d = BlockDev::create(String::create("usbehci0bd10"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->blockSize(), 1024u);
    EXPECT_EQ(d->blockCount(), 40000u);
    std::vector<u8> got(m->bytes.size());
    // Far more than the 16 MiB one plain read may return, so the client has to join several
    // answers.
    EXPECT_EQ(d->read(0, 40000, got.data()), 40000u);
    EXPECT_TRUE(got == m->bytes);
    std::vector<u8> pattern(20000 * 1024, 0x3C);
    EXPECT_EQ(d->write(15000, 20000, pattern.data()), 20000u);
    EXPECT_EQ(m->bytes[35000 * 1024 - 1], 0x3C);
    EXPECT_EQ(d->read(39990, 20, got.data()), 10u) << "the end of the medium";
    EXPECT_EQ(d->name()->str(), "Duplora Stick");
    EXPECT_EQ(d->firmware()->str(), "1.00\n1A2B\n0005");
    EXPECT_EQ(d->setFlags(0xFFFFFFFF), 0x1000003u);
}

TEST_F(ChannelClient, SharedBufferTravelsWithItsBlock) {
    Ref<RamMedium> m = makeRef<RamMedium>(4096, 512);
    for (size_t i = 0; i < m->bytes.size(); ++i) m->bytes[i] = u8(i / 512);
    serve(m, "USBEHCI0BD21");
    Ref<BlockDev> d = BlockDev::create(String::create("USBEHCI0BD21"));
    ASSERT_TRUE(d);
    Ref<PMem> base = PMem::create(1 << 20);
    Ref<PMem> window = PMem::createWindow(base, 0x8000, 0x20000);
    ASSERT_TRUE(d->attachSharedBuffer(window));
    // Ends at 0x1000 + 102400 = 106496, inside the window's 131072 bytes.
    EXPECT_EQ(d->readShared(100, 200, 0x1000), 200u);
    EXPECT_EQ(base->data()[0x8000 + 0x1000], 100);
    EXPECT_EQ(base->data()[0x8000 + 0x1000 + 199 * 512], u8(299));
    // 153600 bytes would fit the 1 MiB base, so it is the window's size that limits the transfer.
    EXPECT_EQ(d->readShared(0, 300, 0), 0u) << "past the window";
    Mem::fill(window->data(), 512, 0xE1);
    EXPECT_EQ(d->writeShared(7, 1, 0), 1u);
    EXPECT_EQ(m->bytes[7 * 512], 0xE1);
}

TEST_F(ChannelClient, AServiceThatIsNotReadyAnswersNothing) {
    Ref<RamMedium> m = makeRef<RamMedium>(64, 512);
    // Set before serving starts, so the serving thread never sees the medium ready. The client
    // still opens; its calls then give 0.
    m->notReady = true;
    serve(m, "USBEHCI0BD30");
    Ref<BlockDev> d = BlockDev::create(String::create("USBEHCI0BD30"));
    ASSERT_TRUE(d);
    std::vector<u8> b(512);
    EXPECT_EQ(d->blockCount(), 0u);
    EXPECT_EQ(d->read(0, 1, b.data()), 0u);
    EXPECT_EQ(d->getFlags(), 0u);
}

}  // namespace
