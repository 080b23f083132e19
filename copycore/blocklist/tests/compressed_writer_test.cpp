// The compressed writer deflates entries on workers ahead of the stream: its
// stream is the one it makes deflating each entry as it is emitted, byte for
// byte, also in its chunks; every entry is a zlib stream of its blocks, the
// one zlib makes with the format's parameters where the data compresses; and
// a writer let go mid-stream ends its workers.
#include <gtest/gtest.h>
#include <zlib.h>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include "copycore/blocklist/BlockListDecoder.h"
#include "copycore/blocklist/BlockListSource.h"
#include "copycore/blocklist/EntryDeflater.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "platform/system/Thd.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr u64 DISK_BLOCKS = 8192;

// Random runs that deflate to more than they hold, a pattern and zeros.
Ref<MemBlockDev> mixedDisk() {
    Ref<MemBlockDev> d = MemBlockDev::create(DISK_BLOCKS);
    std::mt19937 random(7);
    std::string b(512, 0);
    for (u64 i = 0; i < DISK_BLOCKS; ++i) {
        for (u32 k = 0; k < 512; ++k) {
            if (i < 3072 || i >= 6144) b[k] = char(random());
            else if (i < 5120) b[k] = char((i * 7 + k * 13 + (k >> 5)) & 0xFF);
            else b[k] = 0;
        }
        d->write(i, 1, b.data());
    }
    return d;
}

class Recorder : public BlockListProgress {
public:
    void headerProduced(u64 bytes, u64 first) override { calls.push_back({bytes, first}); }
    std::vector<std::pair<u64, u64>> calls;
};

struct Written {
    std::string stream;
    std::vector<std::pair<u64, u64>> headers;
    u64 read = 0, unreadable = 0, highest = 0;
    std::vector<std::pair<u64, u64>> unreadableAreas;
};

Ref<BlockListSource> compressedWriter(const Ref<BlockDev>& dev, const std::vector<std::pair<u64, u64>>& list,
                                      u32 blocksPerBuffer, u32 mode, u32 compressors,
                                      const Ref<BlockListProgress>& progress = nullptr) {
    UnreadableList l;
    for (auto& p : list) l.push_back(UnreadableRange{p.first, p.second, 0});
    Ref<PMem> mem = PMem::create(u64(blocksPerBuffer) * 512 * 2);
    dev->attachSharedBuffer(mem);
    return createBlockListWriter(dev, ListAreaEnumerator::create(l), 0, mem, mode, true, progress, compressors);
}

Written write(const Ref<BlockDev>& dev, const std::vector<std::pair<u64, u64>>& list, u32 blocksPerBuffer, u32 mode,
              u32 compressors, u32 piece) {
    Ref<Recorder> rec(new Recorder());
    Ref<BlockListSource> w = compressedWriter(dev, list, blocksPerBuffer, mode, compressors, rec);
    Written out;
    std::string buf(piece, 0);
    for (u32 n; (n = w->read(buf.data(), piece)) > 0;) out.stream.append(buf.data(), n);
    out.headers = rec->calls;
    out.read = w->blocksRead();
    out.unreadable = w->blocksUnreadable();
    out.highest = w->highestBlockRead();
    for (const UnreadableRange& r : w->unreadableAreas()) out.unreadableAreas.push_back({r.first, r.last});
    return out;
}

// zlib's inflation of a stream, empty when it is no whole zlib stream.
std::string inflated(const std::string& zlib, size_t size) {
    std::string out(size + 1, 0);
    uLongf n = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(zlib.data()),
                   uLong(zlib.size())) != Z_OK)
        return "";
    out.resize(n);
    return out;
}

// zlib's own one-call stream of the data, with the format's parameters.
std::string zlibOf(const std::string& data) {
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, uLong(data.size())), 0);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Entry {
    u64 first;
    u32 blocks;
    std::string zlib;
};

// The compressed entries of a stream that ends with the end header.
std::vector<Entry> entriesOf(const std::string& s) {
    std::vector<Entry> out;
    size_t pos = 0;
    while (pos + 30 <= s.size() && s.compare(pos, 12, "CBLOCK1.0.00") == 0) {
        Entry e{getLE64(s.data() + pos + 12), getLE32(s.data() + pos + 22), {}};
        pos += 30;
        while (pos + 4 <= s.size() && s.compare(pos, 4, "CBLO") != 0 && s.compare(pos, 4, "BLOC") != 0) {
            u32 n = getLE32(s.data() + pos);
            e.zlib += s.substr(pos + 4, n);
            pos += 4 + n;
        }
        out.push_back(e);
    }
    EXPECT_EQ(s.size() - pos, 22u) << "the end header follows the last entry";
    return out;
}

}  // namespace

TEST(CompressedWriter, WorkersGiveTheStreamOfTheSerialWriterByteForByte) {
    Ref<MemBlockDev> disk = mixedDisk();
    Ref<FaultBlockDev> faulty = FaultBlockDev::create(disk);
    // inside a run, the first block of an area (an empty entry when listed), in the pattern and in random data
    const std::set<u64> bad = {10, 3000, 4096, 7000};
    for (u64 b : bad) faulty->failRead(b);
    // adjacent areas, a single block, gaps and areas longer than a buffer
    const std::vector<std::pair<u64, u64>> areas = {{0, 2999}, {3000, 3000}, {3001, 3100}, {3500, 5200}, {6000, 8191}};
    u64 areaBlocks = 0;
    for (auto& a : areas) areaBlocks += a.second - a.first + 1;

    struct Case {
        u32 blocksPerBuffer, mode, piece;
    };
    // small entries; entries whose random data deflates in more than one call; the smallest reads that make progress
    const Case cases[] = {{8, 0, 30}, {8, 1, 4099}, {2560, 0, 65536}, {2560, 1, 30}, {2560, 0, 3 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blocksPerBuffer << " blocks, mode " << c.mode << ", reads of " << c.piece);
        Written serial = write(faulty, areas, c.blocksPerBuffer, c.mode, 0, c.piece);
        Written parallel = write(faulty, areas, c.blocksPerBuffer, c.mode, 3, c.piece);
        ASSERT_EQ(serial.stream.size(), parallel.stream.size());
        EXPECT_TRUE(serial.stream == parallel.stream);
        EXPECT_EQ(serial.headers, parallel.headers);
        EXPECT_EQ(serial.read, parallel.read);
        EXPECT_EQ(serial.unreadable, parallel.unreadable);
        EXPECT_EQ(serial.highest, parallel.highest);
        EXPECT_EQ(serial.unreadableAreas, parallel.unreadableAreas);

        std::vector<Entry> entries = entriesOf(parallel.stream);
        ASSERT_EQ(entries.size(), parallel.headers.size());
        bool severalCalls = false;
        for (const Entry& e : entries) {
            std::string data;
            for (u64 i = e.first; i < e.first + e.blocks; ++i) {
                std::string b(512, 0);
                if (!bad.count(i)) disk->read(i, 1, b.data());
                data += b;
            }
            ASSERT_TRUE(inflated(e.zlib, data.size()) == data) << "entry at " << e.first;
            // the pattern and the zeros are deflated as zlib does in one call;
            // random data is stored
            bool random = e.first < 3072 || e.first + e.blocks > 6144;
            if (!random) { EXPECT_TRUE(e.zlib == zlibOf(data)) << "entry at " << e.first; }
            // one deflate call has room for 1 MiB
            severalCalls = severalCalls || e.zlib.size() > (1u << 20);
        }
        if (c.blocksPerBuffer > 2048 && c.mode == 0) {
            EXPECT_TRUE(severalCalls) << "no entry needed a second deflate call";
        }

        Ref<BlockBufferPool> pool = BlockBufferPool::create(u32(DISK_BLOCKS * 512), 512);
        Ref<BlockListDecoder> dec = BlockListDecoder::create(pool);
        ASSERT_EQ(dec->write(parallel.stream.data(), u32(parallel.stream.size())), parallel.stream.size());
        EXPECT_TRUE(dec->atEnd());
        // mode 0 keeps failed blocks as zeros; mode 1 leaves out the rest of the failed read
        u64 decoded = 0;
        void* run = nullptr;
        u64 first = 0;
        u32 count = 0;
        while (pool->nextRun(&run, &first, &count)) {
            for (u32 i = 0; i < count; ++i) {
                std::string want(512, 0);
                if (!bad.count(first + i)) disk->read(first + i, 1, want.data());
                ASSERT_TRUE(std::memcmp(static_cast<u8*>(run) + 512 * i, want.data(), 512) == 0)
                    << "block " << first + i;
            }
            decoded += count;
        }
        EXPECT_EQ(decoded, c.mode == 0 ? areaBlocks : parallel.read);
    }
}

TEST(CompressedWriter, LetGoMidStreamItEndsItsWorkers) {
    Ref<MemBlockDev> disk = mixedDisk();
    u32 before = Thd::runningCount();
    struct Case {
        const char* when;
        u32 blocksPerBuffer, fills;
    };
    // before the first fill, with many small entries queued, with large entries deflating
    const Case cases[] = {{"unread", 16, 0}, {"small entries", 16, 3}, {"large entries", 2048, 1}};
    for (const Case& c : cases) {
        {
            Ref<BlockListSource> w = compressedWriter(disk, {{0, DISK_BLOCKS - 1}}, c.blocksPerBuffer, 0, 4);
            ASSERT_TRUE(w);
            std::string buf(4096, 0);
            for (u32 i = 0; i < c.fills; ++i) ASSERT_EQ(w->read(buf.data(), 4096), 4096u) << c.when;
        }
        // the last worker may still be on its way out after the writer has gone
        testsupport::waitUntil([&] { return Thd::runningCount() <= before; }, testsupport::HANG_MS, 5);
        EXPECT_EQ(Thd::runningCount(), before) << c.when;
    }
}

TEST(CompressedWriter, OnlyBytesThatDeflateCannotShortenAreStored) {
    std::mt19937 random(11);
    std::string noise(0x10000, 0);
    for (char& c : noise) c = char(random());
    std::string counter(0x10000, 0), text, repeats(0x10000, 0), zeros(0x10000, 0), steps(0x10000, 0);
    for (size_t i = 0; i < counter.size(); ++i) counter[i] = char(i);
    while (text.size() < 0x10000) text += "line " + std::to_string(text.size()) + " of a log that repeats itself\n";
    for (size_t i = 0; i < repeats.size(); ++i) repeats[i] = noise[i % 4096];
    // random steps from a random start: values spread, steps do not
    for (size_t i = 1; i < steps.size(); ++i) steps[i] = char(steps[i - 1] + (random() % 3));
    struct Case {
        const char* what;
        std::string data;
        bool stored;
    };
    const Case cases[] = {
        {"random bytes", noise, true},
        {"a counter", counter, false},
        {"text", text, false},
        {"4 KiB of random bytes again and again", repeats, false},
        {"zeros", zeros, false},
        {"small steps", steps, false},
        {"too few bytes to tell", noise.substr(0, 4095), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looksIncompressible(reinterpret_cast<const u8*>(c.data.data()), u32(c.data.size())), c.stored)
            << c.what;
    }
}
