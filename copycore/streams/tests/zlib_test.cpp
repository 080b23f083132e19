/*
 * Drives the deflate and inflate filters the way a caller must: point the output at an empty
 * buffer, take one step, collect position() bytes, repeat. The helpers compress and decompress
 * hold these loops, and the tests feed them data that shrinks well or not at all through buffers
 * of very different sizes. Compressed data also goes through zlib's own uncompress, so that
 * matching mistakes in both filters cannot hide each other. A filter keeps its stream between
 * calls and needs reset before it starts another.
 */
#include <gtest/gtest.h>
#include <zlib.h>
#include <cstring>
#include <string>
#include <vector>
#include "copycore/log/tests/LogCapture.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/ZlibFilters.h"

namespace {

// Repeatable bytes that hardly compress: each is the top byte of a generator's state, and the same
// seed gives the same data.
std::vector<u8> noise(size_t n, u32 seed) {
    std::vector<u8> v(n);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = u8(seed >> 24);
    }
    return v;
}

// Compresses one area the way the block-list writer does: process until the
// input is used, then finish until a finish produces nothing. Output through
// a buffer of outSize bytes that is emptied after each step.
std::vector<u8> compress(const Ref<BufferFilter>& f, const std::vector<u8>& data, u32 outSize) {
    std::vector<u8> result;
    std::vector<u8> buf(outSize);
    Ref<MemInStream> in = MemInStream::create(data.data(), u32(data.size()));
    Ref<MemOutStream> out = MemOutStream::create();
    // A step may stop because the output buffer is full, with input left over; the next round
    // empties the buffer and goes on from in's position.
    while (in->remaining() > 0) {
        out->reset(buf.data(), outSize);
        EXPECT_TRUE(f->process(in, out, 0xFFFFFFFFu));
        result.insert(result.end(), buf.begin(), buf.begin() + out->position());
    }
    // What zlib still holds may fill the buffer several times, so only an empty step means the
    // end. The guard stops a filter that would never get there.
    for (int guard = 0; guard < 100000; ++guard) {
        out->reset(buf.data(), outSize);
        EXPECT_TRUE(f->finish(out));
        if (out->position() == 0) break;
        result.insert(result.end(), buf.begin(), buf.begin() + out->position());
    }
    return result;
}

// Decompresses in chunks of maxIn input bytes through a small output buffer.
bool decompress(const Ref<BufferFilter>& f, const std::vector<u8>& z, u32 maxIn, u32 outSize, std::vector<u8>* result) {
    std::vector<u8> buf(outSize);
    Ref<MemInStream> in = MemInStream::create(z.data(), u32(z.size()));
    Ref<MemOutStream> out = MemOutStream::create();
    for (int guard = 0; guard < 1000000 && in->remaining() > 0; ++guard) {
        out->reset(buf.data(), outSize);
        bool ok = f->process(in, out, maxIn);
        // Collected before ok is looked at, so the bytes produced by a failing step are kept too.
        result->insert(result->end(), buf.begin(), buf.begin() + out->position());
        if (!ok) return false;
    }
    // Output that zlib still holds after the last input.
    for (int guard = 0; guard < 100000; ++guard) {
        // With maxIn 0 no new input is offered, so whatever comes out was held back inside zlib
        // for lack of room. Here a false merely ends the draining.
        out->reset(buf.data(), outSize);
        if (!f->process(in, out, 0) || out->position() == 0) break;
        result->insert(result->end(), buf.begin(), buf.begin() + out->position());
    }
    return true;
}

}  // namespace

TEST(ZlibFilters, RoundTripsTable) {
    std::vector<u8> text;
    for (int i = 0; i < 200000; ++i) text.push_back(u8("duplora copies sectors "[i % 23]));
    struct Case {
        std::vector<u8> data;
        u32 outSize;
        u32 maxIn;
    };
    // Each case pairs data with an awkward buffer: one byte of data becomes a stream longer than
    // the 7-byte output, and the last case hands over its input 17 bytes at a time.
    const std::vector<Case> cases = {
        {noise(300000, 1), 4096, 1000},  // does not compress: output larger than input
        {noise(1, 2), 7, 1},
        {text, 100, 4096},
        {std::vector<u8>(1 << 20, 0), 65536, 0xFFFFFFFFu},
        {noise(65536, 3), 65536 + 1024, 17},
    };
    Ref<DeflateFilter> d = DeflateFilter::create();
    Ref<InflateFilter> i = InflateFilter::create();
    for (const Case& c : cases) {
        // Both filters still stand at the end of the previous case's stream.
        d->reset();
        i->reset();
        std::vector<u8> z = compress(d, c.data, c.outSize);
        // zlib itself reads what we wrote: a complete zlib stream.
        std::vector<u8> check(c.data.size() + 1);
        // One byte more than needed, so that a stream decoding to too much shows up in n.
        // uncompress takes n as the room and returns the size.
        uLongf n = uLongf(check.size());
        ASSERT_EQ(uncompress(check.data(), &n, z.data(), uLong(z.size())), Z_OK);
        ASSERT_EQ(n, c.data.size());
        EXPECT_EQ(0, memcmp(check.data(), c.data.data(), n));
        EXPECT_EQ(z[0], 0x78);  // deflate, 32 KiB window
        std::vector<u8> back;
        ASSERT_TRUE(decompress(i, z, c.maxIn, c.outSize, &back));
        EXPECT_EQ(back, c.data);
    }
}

TEST(ZlibFilters, ResetMakesEachAreaAStreamOfItsOwn) {
    Ref<DeflateFilter> d = DeflateFilter::create();
    std::vector<u8> a = noise(5000, 9), b(7000, 0x41);
    std::vector<u8> za = compress(d, a, 1024);
    d->reset();
    std::vector<u8> zb = compress(d, b, 1024);
    Ref<InflateFilter> i = InflateFilter::create();
    std::vector<u8> back;
    // The second stream is decoded first, which works only if it refers to nothing from the one
    // before it.
    i->reset();
    ASSERT_TRUE(decompress(i, zb, 100, 512, &back));
    EXPECT_EQ(back, b);
    back.clear();
    i->reset();
    ASSERT_TRUE(decompress(i, za, 100, 512, &back));
    EXPECT_EQ(back, a);
}

TEST(ZlibFilters, FinishAfterTheEndProducesNothingAndStaysTrue) {
    Ref<DeflateFilter> d = DeflateFilter::create();
    std::vector<u8> data = noise(100, 4);
    std::vector<u8> buf(4096);
    Ref<MemInStream> in = MemInStream::create(data.data(), 100);
    Ref<MemOutStream> out = MemOutStream::create();
    out->reset(buf.data(), 4096);
    ASSERT_TRUE(d->process(in, out, 100));
    EXPECT_EQ(in->position(), 100u);
    ASSERT_TRUE(d->finish(out));
    // Noise does not shrink, and the zlib header and checksum come on top of the 100 bytes.
    EXPECT_GT(out->position(), 100u);
    u32 after = out->position();
    // out is not reset in between, so an unchanged position proves that nothing was added. The
    // loop in compress ends on just this answer.
    ASSERT_TRUE(d->finish(out));
    EXPECT_EQ(out->position(), after);
}

TEST(ZlibFilters, ErrorsAreFalseWithTheirLine) {
    LogCapture log;
    std::vector<u8> data = noise(100, 5);
    Ref<MemInStream> in = MemInStream::create(data.data(), 100);
    Ref<MemOutStream> full = MemOutStream::create();  // no room at all
    EXPECT_FALSE(DeflateFilter::create()->process(in, full, 100));
    // -5 is zlib's Z_BUF_ERROR: no progress was possible.
    EXPECT_NE(log.text().find("ZLib error -5"), std::string::npos) << log.text();

    const char junk[] = "this is not a zlib stream at all";
    Ref<MemInStream> bad = MemInStream::create(junk, sizeof(junk));
    std::vector<u8> buf(256);
    Ref<MemOutStream> out = MemOutStream::create();
    out->reset(buf.data(), 256);
    EXPECT_FALSE(InflateFilter::create()->process(bad, out, sizeof(junk)));
    // -3 is Z_DATA_ERROR. The first two bytes, "th" or 0x7468, are 29800, which is not a multiple
    // of 31 as a zlib header must be.
    EXPECT_NE(log.text().find("Decompression error #-3"), std::string::npos) << log.text();
}
