// The block-device protocol between our server and our client on a channel.
#include <gtest/gtest.h>
#include <cstring>
#include "platform/blockdevsvc/BlockDevCommand.h"
#include "platform/blockdevsvc/BlockDevServer.h"
#include "platform/blockdevsvc/MemBlockDev.h"

namespace {

// Sends one request and returns its reply. The fields follow the command word as raw bytes in the
// order given, so their order and sizes must match what the server reads for that command.
Ref<InMsg> ask(const Ref<Con>& con, u32 code, std::initializer_list<std::pair<const void*, u32>> fields = {}) {
    Ref<OutMsg> m = OutMsg::create(0);
    m->setWord(code);
    for (const auto& f : fields) m->write(f.first, f.second);
    return con->request(m);
}

}  // namespace

TEST(BlockDevChannel, RequestsAreClampedToTheMediumAndTheSharedBuffer) {
    Ref<MemBlockDev> mem = MemBlockDev::create(100);
    // Each block is filled with its own number, so a byte read back tells which block it came
    // from.
    for (u32 b = 0; b < 100; ++b) {
        std::vector<u8> block(512, u8(b));
        mem->write(b, 1, block.data());
    }
    Ref<BlockDevServer> server = BlockDevServer::create(mem, String::create("test.blockdev/mem0"));
    ASSERT_TRUE(server);
    Ref<Con> con = Con::create(BlockDevServer::channelName(String::create("test.blockdev/mem0")), 2000);
    ASSERT_TRUE(con);

    // Only blocks 96 to 99 remain, so 4 of the 10 are returned.
    u64 lba = 96;
    u32 n = 10;
    Ref<InMsg> r = ask(con, BlockDevCommand::read, {{&lba, 8}, {&n, 4}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->word(), 4u) << "up to the end of the medium";
    EXPECT_EQ(r->size(), 4u * 512);
    // The first block past the end is answered with a count of 0, not with a failed request.
    lba = 100;
    EXPECT_EQ(ask(con, BlockDevCommand::read, {{&lba, 8}, {&n, 4}})->word(), 0u);
    n = 0;
    lba = 0;
    r = ask(con, BlockDevCommand::read, {{&lba, 8}, {&n, 4}});
    EXPECT_EQ(r->word(), 0u);
    EXPECT_EQ(r->size(), 0u);
    // A write carrying fewer bytes than its count writes the whole blocks it carries.
    std::vector<u8> data(700, 0xEE);
    n = 3;
    lba = 10;
    EXPECT_EQ(ask(con, BlockDevCommand::write, {{&lba, 8}, {&n, 4}, {data.data(), 700}})->word(), 1u);
    std::vector<u8> back(1024);
    mem->read(10, 2, back.data());
    // The last byte of block 10 is new, while block 11 still begins with its own number.
    EXPECT_EQ(back[511], 0xEE);
    EXPECT_EQ(back[512], 11) << "the partial block is not written";

    // Shared transfers: the whole range lies in the attached buffer.
    u32 off = 0;
    lba = 5;
    n = 2;
    EXPECT_EQ(ask(con, BlockDevCommand::readShared, {{&lba, 8}, {&n, 4}, {&off, 4}})->word(), 0u) << "nothing attached";
    Ref<PMem> buf = PMem::create(0x1000, false, 0x1000);
    u32 handle = buf->handle();
    EXPECT_EQ(ask(con, BlockDevCommand::attachSharedBuffer, {{&handle, 4}})->word(), 1u);
    // Two blocks from 0xE00 would end at 0x1200, beyond the 0x1000 bytes attached.
    off = 0xE00;
    EXPECT_EQ(ask(con, BlockDevCommand::readShared, {{&lba, 8}, {&n, 4}, {&off, 4}})->word(), 0u)
        << "runs past the buffer";
    // From 0xC00 they end exactly at 0x1000, which is allowed.
    off = 0xC00;
    EXPECT_EQ(ask(con, BlockDevCommand::readShared, {{&lba, 8}, {&n, 4}, {&off, 4}})->word(), 2u);
    // The first byte comes from block 5 and the buffer's last byte from block 6, so both blocks
    // arrived in order.
    EXPECT_EQ(buf->data()[0xC00], 5);
    EXPECT_EQ(buf->data()[0xFFF], 6);
    // A handle the test never obtained from a buffer; attaching it must be refused with 0.
    u32 bad = 0x7654000;
    EXPECT_EQ(ask(con, BlockDevCommand::attachSharedBuffer, {{&bad, 4}})->word(), 0u);

    r = ask(con, 13);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 0u) << "an unknown command gets no payload";
    r = ask(con, BlockDevCommand::deviceInfo);
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->readString()->cstr(), "MEM");

    // The client over the same channel.
    Ref<BlockDev> client = BlockDev::create(String::create("test.blockdev/mem0"));
    ASSERT_TRUE(client);
    EXPECT_EQ(client->blockCount(), 100u);
    EXPECT_STREQ(client->controller()->cstr(), "MEM");
    // Room for three times the medium, to show that the client also reports only the 100 blocks
    // that exist.
    std::vector<u8> big(300 * 512);
    EXPECT_EQ(client->read(0, 300, big.data()), 100u);
    EXPECT_EQ(big[99 * 512], 99);
    // Drops the test's reference to the server while the client stays open; its next read must
    // come back with 0 blocks.
    server = nullptr;
    EXPECT_EQ(client->read(0, 1, big.data()), 0u) << "the service is gone";
}
