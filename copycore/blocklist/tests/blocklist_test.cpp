/*
 * Checks the block list writer and decoder against each other and against Python's zlib. Most
 * tests build a list from a patterned in-memory disk, drain it into a string, feed that to a
 * decoder in pieces of several sizes and compare the sink's blocks with the disk. Piece sizes
 * matter because a header, a count or a block may be cut anywhere between two writes. Where worker
 * counts vary, 0 inflates serially and gives the behaviour the threaded runs are held to. Damaged
 * lists, a full buffer pool and a sink that refuses blocks cover the ways a write can stop early.
 */
#include <gtest/gtest.h>
#include <map>
#include <string>
#include "copycore/blocklist/BlockListDecoder.h"
#include "copycore/blocklist/BlockListFormat.h"
#include "copycore/blocklist/BlockListSource.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "tests/support/TestSupport.h"
#include "tests/support/BlockSinks.h"

using testsupport::MapSink;

namespace {

// The bytes depend on both block number and offset, so a shifted or swapped block shows. Byte 32
// of block 1 is 7 + 416 + 1 = 424, stored as 168. Since i * 7 wraps at 256, blocks 256 apart hold
// the same bytes; the block numbers a sink records tell those apart.
Ref<MemBlockDev> patternDisk(u64 blocks) {
    Ref<MemBlockDev> d = MemBlockDev::create(blocks);
    std::string b(512, 0);
    for (u64 i = 0; i < blocks; ++i) {
        for (u32 k = 0; k < 512; ++k) b[k] = char((i * 7 + k * 13 + (k >> 5)) & 0xFF);
        d->write(i, 1, b.data());
    }
    return d;
}

std::string blockOf(const Ref<BlockDev>& d, u64 i) {
    std::string b(512, 0);
    d->read(i, 1, b.data());
    return b;
}

// Both ends of a range are included: {0, 9} is ten blocks and {1460, 1460} is one.
Ref<AreaEnumerator> areas(std::initializer_list<std::pair<u64, u64>> list) {
    UnreadableList l;
    for (auto& p : list) l.push_back(UnreadableRange{p.first, p.second, 0});
    return ListAreaEnumerator::create(l);
}

// The whole stream of a writer, read in pieces of the given size.
std::string drain(const Ref<BlockListSource>& src, u32 piece = 4096) {
    std::string all;
    std::string buf(piece, 0);
    for (;;) {
        u32 n = src->read(buf.data(), piece);
        // A read of 0 is the end of the stream; a shorter read than asked for is not, so just the
        // n bytes returned are appended.
        if (n == 0) break;
        all.append(buf.data(), n);
    }
    return all;
}

Ref<BlockListSource> writer(const Ref<BlockDev>& dev, const Ref<AreaEnumerator>& a, u32 blocksPerBuffer,
                            bool compressed, u32 mode = 0, const Ref<BlockListProgress>& progress = nullptr) {
    // The memory is twice what one read of the disk covers: 8 blocks per buffer take 8192 bytes
    // and give groups or entries of at most 8 blocks. The device gets this memory before the
    // writer that reads into it is created.
    Ref<PMem> mem = PMem::create(u64(blocksPerBuffer) * 512 * 2);
    dev->attachSharedBuffer(mem);
    return createBlockListWriter(dev, a, 0, mem, mode, compressed, progress);
}

// What one decoding left behind. allTaken turns false at the first write that takes fewer bytes
// than offered, which with a sink that refuses nothing means the decoder rejected the list.
struct Decoded {
    Ref<MapSink> sink = Ref<MapSink>(new MapSink());
    bool atEnd = false;
    bool allTaken = true;
};

// workers > 0: the compressed entries are inflated on that many threads.
Decoded decode(const std::string& s, size_t piece, u32 workers = 0) {
    Decoded d;
    Ref<BlockListDecoder> dec = BlockListDecoder::create(d.sink, workers);
    for (size_t at = 0; at < s.size(); at += piece) {
        // The last piece is whatever remains, so the list's size need not be a multiple of piece.
        u32 n = u32(std::min(piece, s.size() - at));
        if (dec->write(s.data() + at, n) != n) {
            d.allTaken = false;
            break;
        }
        if (dec->atEnd()) break;
    }
    d.atEnd = dec->atEnd();
    return d;
}

// Finds raw headers by their magic and reads the first block number 12 bytes in. The end header
// has the same magic and is included, with all ones as its number; compressed headers are not. The
// search looks at block data too, so it suits disks whose contents do not spell the magic.
std::vector<u64> headerFirsts(const std::string& s) {
    std::vector<u64> out;
    for (size_t at = s.find("BLOCKS0.0.01"); at != std::string::npos; at = s.find("BLOCKS0.0.01", at + 1))
        out.push_back(getLE64(s.data() + at + 12));
    return out;
}

// Keeps each progress call as a pair of bytes and first block, in the order of the calls.
class Recorder : public BlockListProgress {
public:
    void headerProduced(u64 bytes, u64 first) override { calls.push_back({bytes, first}); }
    std::vector<std::pair<u64, u64>> calls;
};

}  // namespace

TEST(BlockList, RawRunsContinueInCountGroupsAndDecodeInAnyPieces) {
    // A raw run is a 22-byte header, then groups of a 4-byte count and that many blocks. The areas
    // 0..9 and 10..19 touch and so share a header, yet each area is still cut into its own groups
    // of at most 8.
    Ref<MemBlockDev> disk = patternDisk(200);
    Ref<Recorder> rec(new Recorder());
    std::string s = drain(writer(disk, areas({{0, 9}, {10, 19}, {100, 103}}), 8, false, 0, rec), 1000);
    // one header for 0..19 with groups 8, 2, 8, 2; a second one for 100; the end header
    EXPECT_EQ(headerFirsts(s), (std::vector<u64>{0, 100, ALL_ONES64}));
    ASSERT_GE(s.size(), 26u);
    // The first count follows the 22-byte header. The next lies 4 + 8 * 512 bytes further, at
    // 4122, and the third another 4 + 2 * 512 further, at 5150.
    EXPECT_EQ(getLE32(s.data() + 22), 8u);
    EXPECT_EQ(getLE32(s.data() + 26 + 8 * 512), 2u);
    EXPECT_EQ(getLE32(s.data() + 30 + 10 * 512), 8u);
    u8 end[22];
    makeRawHeader(end, ALL_ONES64);
    EXPECT_EQ(s.substr(s.size() - 22), std::string(reinterpret_cast<char*>(end), 22));
    // Eleven 16-bit words are the whole 22-byte header, with the stored checksum at offset 20
    // among them.
    EXPECT_EQ(internetChecksum(reinterpret_cast<const u8*>(s.data()), 11), 0u) << "the checksum folds to zero";
    // The stream has three headers but progress hears of two, as the end header is not reported.
    ASSERT_EQ(rec->calls.size(), 2u);
    EXPECT_EQ(rec->calls[0], (std::pair<u64, u64>{0, 0}));
    EXPECT_EQ(rec->calls[1].second, 100u);

    // Pieces of 1 and 7 bytes split headers, counts and blocks; 24 blocks are the 10 + 10 + 4 of
    // the three areas.
    for (size_t piece : {size_t(1), size_t(7), size_t(512), s.size()}) {
        Decoded d = decode(s, piece);
        EXPECT_TRUE(d.atEnd) << piece;
        ASSERT_EQ(d.sink->blocks.size(), 24u) << piece;
        for (auto& b : d.sink->blocks) EXPECT_EQ(b.second, blockOf(disk, b.first)) << "block " << b.first;
    }
}

TEST(BlockList, EmptyAreaListIsTheEndHeaderAlone) {
    Ref<MemBlockDev> disk = patternDisk(8);
    std::string s = drain(writer(disk, areas({}), 4, true));
    // Even a compressed writer ends its list with a raw header, so 22 bytes are the complete list.
    ASSERT_EQ(s.size(), 22u);
    Decoded d = decode(s, 22);
    EXPECT_TRUE(d.atEnd);
    EXPECT_TRUE(d.sink->blocks.empty());
}

TEST(BlockList, ReadFailuresSplitOrAreListed) {
    Ref<MemBlockDev> disk = patternDisk(64);
    Ref<FaultBlockDev> faulty = FaultBlockDev::create(disk);
    faulty->failRead(5);
    // mode 0: halves down to the single failed block, whose contents are zeros
    Ref<BlockListSource> w = writer(faulty, areas({{0, 7}}), 8, false, 0);
    Decoded d = decode(drain(w), 100);
    // The counters are read after the stream has been drained, since the disk is read as the
    // stream is. Block 5 counts as unreadable although its zeros are in the list, so the counts 7
    // and 1 add up to the 8 blocks delivered.
    EXPECT_EQ(w->blocksRead(), 7u);
    EXPECT_EQ(w->blocksUnreadable(), 1u);
    // the zero-filled block is in the list, so the highest block covers it
    EXPECT_EQ(w->highestBlockRead(), 7u);
    ASSERT_EQ(d.sink->blocks.size(), 8u);
    EXPECT_EQ(d.sink->blocks[5], std::string(512, 0));
    EXPECT_EQ(d.sink->blocks[4], blockOf(disk, 4));

    // mode 1: the entry holds the blocks before the failure, the range is listed
    faulty->failRead(20);
    faulty->failRead(21);
    // Block 5 still fails from the first half of the test, so 0..7 stops after block 4 and 16..23
    // after block 19.
    Ref<BlockListSource> w1 = writer(faulty, areas({{0, 7}, {16, 23}}), 8, false, 1);
    Decoded d1 = decode(drain(w1), 100);
    EXPECT_EQ(d1.sink->order, (std::vector<u64>{0, 1, 2, 3, 4, 16, 17, 18, 19}));
    UnreadableList bad = w1->unreadableAreas();
    // What is listed is the whole failed read of 8 blocks, including the ones already delivered
    // before the failure. The two ranges therefore total 16 blocks although 9 of those went out,
    // and a second pass over the list would meet blocks 0..4 and 16..19 again.
    ASSERT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad[0].first, 0u);
    EXPECT_EQ(bad[0].last, 7u);
    EXPECT_EQ(bad[1].first, 16u);
    EXPECT_EQ(bad[1].last, 23u);
    EXPECT_EQ(ListAreaEnumerator::create(bad)->totalBlocks(), 16u);
}

TEST(BlockList, CompressedEntriesInflateOnTheirOwnInPython) {
    REQUIRE_TOOL("python3");
    Ref<MemBlockDev> disk = patternDisk(300);
    // Entries do not join across areas: 38 blocks give 16 + 16 + 6, the next 4 give one entry, and
    // 100 give six of 16 and one of 4. That is the 11 entries and 142 blocks the script has to
    // print.
    std::string s = drain(writer(disk, areas({{3, 40}, {41, 44}, {200, 299}}), 16, true), 333);
    testsupport::TempDir tmp;
    testsupport::writeFile(tmp.file("list.bin"), s);
    // A flat image, so the script finds block i at byte i * 512.
    testsupport::writeFile(tmp.file("disk.bin"), [&] {
        std::string all;
        for (u64 i = 0; i < 300; ++i) all += blockOf(disk, i);
        return all;
    }());
    // An entry has no chunk count; its chunks run until the next magic. The script can tell the
    // two apart by four bytes, because a magic read as a length would be more than 1 GiB.
    const char* script = R"(
import struct, sys, zlib
s = open(sys.argv[1], 'rb').read(); disk = open(sys.argv[2], 'rb').read()
pos = 0; entries = 0; blocks = 0
while True:
    magic = s[pos:pos+12]; first, = struct.unpack_from('<Q', s, pos+12)
    if magic == b'BLOCKS0.0.01' and first == 2**64-1: pos += 22; break
    assert magic == b'CBLOCK1.0.00', magic
    count, = struct.unpack_from('<I', s, pos+22); pos += 30; data = b''
    while s[pos:pos+4] not in (b'CBLO', b'BLOC'):
        n, = struct.unpack_from('<I', s, pos); data += s[pos+4:pos+4+n]; pos += 4 + n
    out = zlib.decompress(data)
    assert len(out) == count * 512
    assert out == disk[first*512:(first+count)*512]
    entries += 1; blocks += count
assert pos == len(s)
print(entries, blocks)
)";
    testsupport::ToolResult r =
        testsupport::runTool({"python3", "-c", script, tmp.file("list.bin"), tmp.file("disk.bin")});
    EXPECT_EQ(r.status, 0) << r.output;
    // every entry has its own header, also where it continues the blocks before it
    EXPECT_EQ(r.output, "11 142\n");

    // The same list byte by byte and in one write, so a chunk length or zlib data cut between
    // writes must not change the blocks.
    Decoded one = decode(s, 1), whole = decode(s, s.size());
    EXPECT_TRUE(one.atEnd);
    EXPECT_EQ(one.sink->blocks, whole.sink->blocks);
    EXPECT_EQ(whole.sink->blocks.size(), 142u);
    for (auto& b : whole.sink->blocks) EXPECT_EQ(b.second, blockOf(disk, b.first));
}

TEST(BlockList, ListsWrittenByPythonDecode) {
    REQUIRE_TOOL("python3");
    testsupport::TempDir tmp;
    // a raw run, then compressed entries (one split into odd chunks), then the end
    const char* script = R"(
import struct, sys, zlib
def hdr(magic, first, extra=b''):
    h = bytearray(magic + struct.pack('<Q', first) + b'\0\0' + extra)
    s = sum(struct.unpack('<%dH' % (len(h)//2), h))
    while s >> 16: s = (s & 0xFFFF) + (s >> 16)
    h[20:22] = struct.pack('<H', ~s & 0xFFFF); return bytes(h)
blk = lambda i: bytes(((i * 31 + k) & 0xFF) for k in range(512))
out = hdr(b'BLOCKS0.0.01', 10) + struct.pack('<I', 2) + blk(10) + blk(11) + struct.pack('<I', 1) + blk(12)
z = zlib.compress(blk(50) + blk(51) + blk(52))
out += hdr(b'CBLOCK1.0.00', 50, struct.pack('<II', 3, 0))
for part in (z[:5], z[5:6], z[6:]): out += struct.pack('<I', len(part)) + part
z = zlib.compress(blk(7))
out += hdr(b'CBLOCK1.0.00', 7, struct.pack('<II', 1, 0)) + struct.pack('<I', len(z)) + z
out += hdr(b'BLOCKS0.0.01', 2**64-1)
open(sys.argv[1], 'wb').write(out)
)";
    testsupport::ToolResult r = testsupport::runTool({"python3", "-c", script, tmp.file("py.bin")});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string s = testsupport::readFile(tmp.file("py.bin"));
    // The entry at 50 comes before the one at 7, so the order checked below is that of the list
    // and not of block numbers, also when three workers inflate at once.
    for (u32 workers : {0u, 3u}) {
        for (size_t piece : {size_t(1), size_t(3), s.size()}) {
            Decoded d = decode(s, piece, workers);
            EXPECT_TRUE(d.atEnd) << piece << " " << workers;
            EXPECT_EQ(d.sink->order, (std::vector<u64>{10, 11, 12, 50, 51, 52, 7})) << piece << " " << workers;
            for (auto& b : d.sink->blocks)
                for (u32 k = 0; k < 512; ++k) ASSERT_EQ(u8(b.second[k]), u8((b.first * 31 + k) & 0xFF));
        }
    }
}

TEST(BlockList, DamagedListsStopWithAnError) {
    Ref<MemBlockDev> disk = patternDisk(40);
    std::string written = drain(writer(disk, areas({{0, 3}}), 4, true));
    ASSERT_EQ(written.substr(0, 12), "CBLOCK1.0.00");
    // the entry's zlib stream gathered into one chunk, to cut it in places
    std::string z;
    // A compressed header is 30 bytes: the 22 of a raw one, the block count at 22 and four more
    // bytes. Four blocks with a buffer of 4 make a single entry, so the first "BLOC" met at a
    // chunk boundary is the end header.
    size_t pos = 30;
    while (written.compare(pos, 4, "BLOC") != 0) {
        u32 n = getLE32(written.data() + pos);
        z += written.substr(pos + 4, n);
        pos += 4 + n;
    }
    u32 chunk = u32(z.size());
    // The four characters hold the place of the chunk length, which the next line writes over
    // them.
    std::string good = written.substr(0, 30) + "0000" + z + written.substr(pos);
    putLE32(good.data() + 30, chunk);
    // The rebuilt list has to decode before it is damaged, or the failures below would prove
    // nothing about the damage.
    ASSERT_TRUE(decode(good, 1).atEnd);

    struct Case {
        const char* what;
        std::string bytes;
    };
    // The chunk length is reduced along with the data, so the framing stays whole and just the
    // zlib stream is short. The end header is put back because a following magic is what ends an
    // entry's chunks.
    std::string cut = good.substr(0, 34) + good.substr(34, chunk - 6);  // the zlib stream ends early
    putLE32(cut.data() + 30, chunk - 6);
    cut += good.substr(good.size() - 22);
    std::string moreBlocks = good;  // the header announces more blocks than the data expands to
    putLE32(moreBlocks.data() + 22, 5);
    std::string fewerBlocks = good;
    putLE32(fewerBlocks.data() + 22, 3);
    std::string trailing = good.substr(0, 34 + chunk);  // bytes after the zlib stream's end
    trailing += std::string("junk");
    // The length takes in the four extra bytes, which makes them part of the entry's data and not
    // a broken next chunk.
    putLE32(trailing.data() + 30, chunk + 4);
    trailing += good.substr(good.size() - 22);
    std::string notAList = "NOTALIST0000" + std::string(20, 'x');
    std::string huge = good;  // more blocks than any buffer of a writer holds
    putLE32(huge.data() + 22, 0xFFFFFFFF);
    std::string junk = good.substr(0, 30);  // far more bytes than four blocks compress to
    std::string chunk64k(0x10000, '\x5A');
    // One chunk of 65536 bytes for an entry of 4 * 512 = 2048; its length is filled in below.
    junk += std::string(4, '\0') + chunk64k;
    putLE32(junk.data() + 30, 0x10000);
    junk += good.substr(good.size() - 22);
    Case cases[] = {{"cut", cut},        {"more", moreBlocks}, {"fewer", fewerBlocks}, {"trailing", trailing},
                    {"magic", notAList}, {"huge", huge},       {"junk", junk}};
    for (const Case& c : cases) {
        for (u32 workers : {0u, 2u}) {
            for (size_t piece : {size_t(1), c.bytes.size()}) {
                Decoded d = decode(c.bytes, piece, workers);
                EXPECT_FALSE(d.atEnd) << c.what << " " << piece << " " << workers;
                EXPECT_FALSE(d.allTaken) << c.what << " " << piece << " " << workers;
                // Without workers, blocks may reach the sink before the damage further on is
                // found, so that case is let through. With workers an entry is checked whole
                // before any of it is delivered.
                EXPECT_TRUE(d.sink->blocks.empty() || workers == 0)
                    << c.what << ": nothing of a damaged entry goes out";
            }
        }
    }
}

TEST(BlockList, PoolStopsWhenFullAndGivesRuns) {
    Ref<MemBlockDev> disk = patternDisk(40);
    std::string s = drain(writer(disk, areas({{0, 3}, {10, 11}}), 8, true));
    // Room for a single block, so the write has to stop inside the first entry and report fewer
    // bytes than it was given.
    Ref<BlockBufferPool> one = BlockBufferPool::create(512, 512);
    Ref<BlockListDecoder> dec = BlockListDecoder::create(one);
    EXPECT_LT(dec->write(s.data(), u32(s.size())), s.size());
    // Starts at a number that is not in the list, so the 0 checked below must have been set by
    // nextBlock.
    u64 first = 9;
    Ref<MemInStream> view = MemInStream::create();
    EXPECT_TRUE(one->nextBlock(view, &first));
    EXPECT_EQ(first, 0u);
    EXPECT_FALSE(one->nextBlock(view, &first));

    // Eight blocks of room for the list's six. The new decoder takes the list from its start, as
    // the old one stopped partway.
    Ref<BlockBufferPool> pool = BlockBufferPool::create(0x1000, 512);
    dec = BlockListDecoder::create(pool);
    EXPECT_EQ(dec->write(s.data(), u32(s.size())), s.size());
    void* data = nullptr;
    u32 count = 0;
    // A run ends where the block numbers jump: 0..3 come as one piece of memory, with block 3 at
    // byte 1536, and 10..11 as the next.
    ASSERT_TRUE(pool->nextRun(&data, &first, &count));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(static_cast<char*>(data) + 512 * 3, 512), blockOf(disk, 3));
    ASSERT_TRUE(pool->nextRun(&data, &first, &count));
    EXPECT_EQ(first, 10u);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(pool->isEmpty());
    // Rewinding does not bring back runs that were already handed out.
    pool->rewind();
    EXPECT_TRUE(pool->isEmpty());
}

namespace {

// Takes blocks as a buffer does: now and then it is full, and takes the
// refused block again on a later write.
class StopAndGoSink : public MapSink {
public:
    bool writeBlock(u64 block, const Ref<InStrm>& data) override {
        // Refused calls count too, so call 7 is refused and call 8 can take the same block.
        // Returning before MapSink sees the block keeps it from being recorded twice.
        if (++calls % 7 == 0) return false;
        return MapSink::writeBlock(block, data);
    }
    u32 calls = 0;
};

// Feeds the list as a restore does: pieces of the given size, a piece
// offered again from where the decoder stopped. Ends at the list's end or
// when a write neither takes bytes nor offers the sink a block.
Ref<StopAndGoSink> decodeStopping(const std::string& s, size_t piece, u32 workers, bool* atEnd) {
    Ref<StopAndGoSink> sink(new StopAndGoSink());
    Ref<BlockListDecoder> dec = BlockListDecoder::create(sink, workers);
    size_t at = 0;
    while (!dec->atEnd() && at < s.size()) {
        u32 before = sink->calls;
        u32 k = dec->write(s.data() + at, u32(std::min(piece, s.size() - at)));
        at += k;
        // Taking no bytes is not yet a standstill: the write may have offered a block that was
        // refused, and the next one offers it again. Without the check on calls, such a refusal
        // would end the loop early; without the break, a rejected list would loop forever.
        if (k == 0 && sink->calls == before) break;
    }
    *atEnd = dec->atEnd();
    return sink;
}

}  // namespace

// Many compressed entries with gaps between them and raw runs among them:
// inflated on workers, the blocks reach a sink that stops now and then in
// the same order and with the same bytes as when inflated one by one.
TEST(BlockList, WorkersDeliverWhatTheSerialDecoderDoes) {
    Ref<MemBlockDev> disk = patternDisk(3000);
    // Each writer closes its list with an end header, at which a decoder stops. body cuts those 22
    // bytes off so that four lists can be joined into one, closed by this header.
    std::string end = [] {
        u8 h[22];
        makeRawHeader(h, ALL_ONES64);
        return std::string(reinterpret_cast<char*>(h), 22);
    }();
    auto body = [&](const std::string& list) { return list.substr(0, list.size() - 22); };
    // Small and large compressed entries alternate with raw runs, which must wait their turn
    // behind entries still being inflated. Blocks 1500..1519 come after 2999, so sorting by block
    // number would not give the right order.
    std::string s = body(drain(writer(disk, areas({{0, 399}, {450, 451}, {700, 1299}}), 8, true))) +
                    body(drain(writer(disk, areas({{1400, 1450}, {1460, 1460}}), 8, false))) +
                    body(drain(writer(disk, areas({{2000, 2999}}), 64, true))) +
                    body(drain(writer(disk, areas({{1500, 1519}}), 4, false))) + end;

    bool serialEnd = false;
    Ref<StopAndGoSink> serial = decodeStopping(s, 4096, 0, &serialEnd);
    ASSERT_TRUE(serialEnd);
    // The areas do not overlap, so the 2074 blocks are distinct.
    ASSERT_EQ(serial->blocks.size(), 400u + 2 + 600 + 51 + 1 + 1000 + 20);
    // The serial result is checked against the disk first, because the threaded runs are then
    // compared with it alone.
    for (auto& b : serial->blocks) ASSERT_EQ(b.second, blockOf(disk, b.first)) << b.first;
    for (u32 workers : {1u, 4u}) {
        for (size_t piece : {size_t(1), size_t(777), s.size()}) {
            bool atEnd = false;
            Ref<StopAndGoSink> parallel = decodeStopping(s, piece, workers, &atEnd);
            EXPECT_TRUE(atEnd) << workers << " " << piece;
            EXPECT_EQ(parallel->order, serial->order) << workers << " " << piece;
            EXPECT_TRUE(parallel->blocks == serial->blocks) << workers << " " << piece;
        }
    }
}
