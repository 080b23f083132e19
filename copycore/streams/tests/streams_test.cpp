/*
 * Exercises the memory streams, the byte counter, the little-endian value helpers, the filter base
 * classes and the read-ahead input. TextIn and TextOut supply just the Impl hooks. The calls the
 * tests make on them, such as getData and consume or getBuffer and commit, come from the base
 * classes, which refuse other calls between a lend and its return. The read-ahead test runs the
 * same operations on a plain TextIn and compares the two, so both must be moved by the same
 * amounts.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "copycore/log/tests/LogCapture.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/ByteCounter.h"
#include "copycore/streams/Filters.h"
#include "copycore/streams/ReadAhead.h"
#include "copycore/streams/StreamValues.h"

namespace {

// An input filter over a text, lending at most `chunk` bytes at a time.
class TextIn : public InFilterBase {
public:
    TextIn(std::string t, u32 chunk) : text(std::move(t)), chunk(chunk), lent(MemInStream::create()) {}
    u32 consumed = 0;

protected:
    // Lends the least of what is left, chunk and max, without moving pos: bytes that are not
    // consumed are lent again. With 1000 bytes and a chunk of 7, 142 full pieces cover 994 and the
    // last one holds 6. At the end the lent stream is empty, not null.
    void getDataImpl(Ref<MemInStream>* b, u32 max) override {
        u32 n = u32(text.size()) - pos;
        if (n > chunk) n = chunk;
        if (n > max) n = max;
        lent->reset(text.data() + pos, n);
        *b = lent;
    }
    // pos and consumed move together; consumed is public so that a test can see whether a refused
    // consume got this far.
    void consumeImpl(u32 n) override {
        pos += n;
        consumed += n;
    }

private:
    std::string text;
    u32 chunk;
    u32 pos = 0;
    Ref<MemInStream> lent;
};

// An output filter into a string through a small lent buffer; takes at most `limit` bytes.
class TextOut : public OutFilterBase {
public:
    TextOut(u32 bufSize, u32 limit) : buf(MemOutStream::create(bufSize)), limit(limit) {}
    std::string text;
    int eofs = 0;

protected:
    // The same buffer is lent each time from its start, which works because commitImpl has already
    // copied the earlier bytes into text.
    void getBufferImpl(Ref<MemOutStream>* b) override {
        buf->rewind();
        *b = buf;
    }
    // Takes what still fits under the limit and returns that count. With a 13-byte buffer and a
    // limit of 20, the first commit takes 13 and the second 7, since 13 + 13 would pass 20. As
    // text never grows past the limit, the subtraction cannot wrap.
    u32 commitImpl(u32 n) override {
        u32 k = text.size() + n > limit ? u32(limit - text.size()) : n;
        text.append(reinterpret_cast<const char*>(buf->data()), k);
        return k;
    }
    void eofImpl() override { ++eofs; }

private:
    Ref<MemOutStream> buf;
    u32 limit;
};

}  // namespace

TEST(MemStreams, BoundedCopies) {
    Ref<MemOutStream> out = MemOutStream::create(10);
    ASSERT_TRUE(out->ownsMemory());
    u8 src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(out->write(src, 8), 8u);
    // Only 10 - 8 = 2 bytes still fit, so src[0] and src[1] land at indexes 8 and 9, which is why
    // data()[9] is 2.
    EXPECT_EQ(out->write(src, 8), 2u);
    EXPECT_EQ(out->write(src, 8), 0u);
    EXPECT_EQ(out->data()[9], 2);

    u8 mine[4] = {};
    // From here the stream writes into the caller's array and is bounded by its 4 bytes, no longer
    // by the 10 it was created with.
    out->reset(mine, 4);
    EXPECT_FALSE(out->ownsMemory());
    EXPECT_EQ(out->write(src, 8), 4u);
    EXPECT_EQ(mine[3], 4);

    Ref<MemInStream> in = MemInStream::create(src, 5);
    u8 dst[100];
    EXPECT_EQ(in->read(dst, 100), 5u);
    EXPECT_EQ(in->read(dst, 100), 0u);
    EXPECT_EQ(MemInStream::create()->read(dst, 1), 0u);
}

TEST(ByteCounter, CountsWithoutLooking) {
    Ref<ByteCounter> c = ByteCounter::create();
    // The null source shows that the counter uses the length alone; reading even one byte would
    // crash.
    EXPECT_EQ(c->write(nullptr, 4), 4u);
    EXPECT_EQ(c->write(nullptr, 4), 4u);
    EXPECT_EQ(c->write(nullptr, 1000), 1000u);
    EXPECT_EQ(c->getCount(), 1008u);
    EXPECT_FALSE(c->overflowed());
}

TEST(StreamValues, LittleEndianAndShortStreams) {
    Ref<MemOutStream> out = MemOutStream::create(12);
    EXPECT_TRUE(writeU32(out, 0x11223344));
    EXPECT_TRUE(writeU64(out, 0x8877665544332211ull));
    // The 4 + 8 bytes written before have filled the stream's 12.
    EXPECT_FALSE(writeU32(out, 1));  // no room for all four bytes
    EXPECT_EQ(out->data()[0], 0x44);
    // The u64 starts at index 4 with its lowest byte, 0x11.
    EXPECT_EQ(out->data()[4], 0x11);
    Ref<MemInStream> in = MemInStream::create(out->data(), 12);
    u32 a;
    u64 b;
    EXPECT_TRUE(readU32(in, &a));
    EXPECT_TRUE(readU64(in, &b));
    EXPECT_EQ(a, 0x11223344u);
    EXPECT_EQ(b, 0x8877665544332211ull);
    EXPECT_FALSE(readU32(in, &a));
    // Seven bytes are one short of a u64.
    EXPECT_FALSE(readU64(MemInStream::create(out->data(), 7), &b));
}

TEST(Filters, CopyingReadAndWriteOverLentBuffers) {
    std::string text(1000, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    Ref<TextIn> in = makeRef<TextIn>(text, 7);
    std::vector<char> got(1200);
    // The read has to go through 143 lent pieces, and the short count is how the caller learns
    // that the input ended.
    EXPECT_EQ(in->read(got.data(), 1200), 1000u);
    EXPECT_EQ(std::string(got.data(), 1000), text);
    EXPECT_EQ(in->read(got.data(), 10), 0u);

    Ref<TextOut> out = makeRef<TextOut>(13, 5000);
    // 1000 bytes through a 13-byte buffer take 76 full commits and a last one of 12.
    EXPECT_EQ(out->write(text.data(), 1000), 1000u);
    EXPECT_EQ(out->text, text);
    // A stream that takes fewer ends the copy early with a short count.
    Ref<TextOut> small = makeRef<TextOut>(13, 20);
    EXPECT_EQ(small->write(text.data(), 1000), 20u);
}

TEST(Filters, ZeroByteWriteIsTheEndSignal) {
    Ref<TextOut> out = makeRef<TextOut>(8, 100);
    EXPECT_EQ(out->write("abc", 0), 0u);
    EXPECT_EQ(out->eofs, 1);
    out->eof();
    // Each end signal reaches eofImpl, whether it came from an empty write or from eof itself; a
    // second one is not swallowed.
    EXPECT_EQ(out->eofs, 2);
}

TEST(Filters, MisuseIsRefusedWithOneWarningAndChangesNothing) {
    LogCapture log(LOG_WARNING);
    Ref<TextIn> in = makeRef<TextIn>("hello world", 100);
    Ref<MemInStream> first, second;
    // This lend keeps the input locked until consume, so the getData and read that follow must be
    // refused.
    in->getData(&first, 5);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->length(), 5u);
    in->getData(&second, 5);
    EXPECT_FALSE(second);
    EXPECT_EQ(log.lines(), 1u);
    EXPECT_NE(log.text().find("Call to InFilterBase::getData while locked!"), std::string::npos);
    char c;
    EXPECT_EQ(in->read(&c, 1), 0u);
    EXPECT_NE(log.text().find("Call to InFilterBase::read while locked!"), std::string::npos);
    in->consume(5);  // the first buffer was still lent
    EXPECT_EQ(in->consumed, 5u);
    // The consume above ended the lend, so this one has nothing to give back and consumed must
    // stay at 5.
    in->consume(1);
    EXPECT_NE(log.text().find("Call to InFilterBase::consume while not locked"), std::string::npos);
    EXPECT_EQ(in->consumed, 5u);

    Ref<TextOut> out = makeRef<TextOut>(8, 100);
    EXPECT_EQ(out->commit(3), 0u);
    EXPECT_NE(log.text().find("Call to OutFilterBase::commit while not locked"), std::string::npos);
    Ref<MemOutStream> b, b2;
    out->getBuffer(&b);
    ASSERT_TRUE(b);
    out->getBuffer(&b2);
    EXPECT_FALSE(b2);
    EXPECT_NE(log.text().find("Call to OutFilterBase::getBuffer while locked: "), std::string::npos);
    EXPECT_EQ(out->write("x", 1), 0u);
    EXPECT_NE(log.text().find("Call to OutFilterBase::write while locked!"), std::string::npos);
    out->eof();
    EXPECT_EQ(out->eofs, 0);
    EXPECT_NE(log.text().find("Call to eof OutFilterBase::eof while locked!"), std::string::npos);
    // The buffer lent first is still usable after the four refused calls, and its commit goes
    // through.
    b->write("hey", 3);
    EXPECT_EQ(out->commit(3), 3u);
    EXPECT_EQ(out->text, "hey");
    // Three warnings came from the input (getData, read, consume) and four from the output
    // (commit, getBuffer, write, eof).
    EXPECT_EQ(log.lines(), 7u);
}

// Read ahead on its thread, the input lends, takes and passes over the same
// bytes as the inner input would: in lent pieces of any size, partly used,
// passed over within a piece, across the piece being read and beyond it, to
// the end and past it.
TEST(ReadAhead, GivesTheInnerInputsBytesInOrder) {
    std::string text(10000, 0);
    // i * 31 alone would repeat every 256 bytes; i / 251 shifts the pattern as it goes, so that
    // bytes taken from a wrong place are likely to differ.
    for (size_t i = 0; i < text.size(); ++i) text[i] = char(i * 31 + i / 251);
    // The sizes run from one byte to more than the whole text of 10000.
    for (u32 piece : {1u, 64u, 4096u, 20000u}) {
        SCOPED_TRACE(piece);
        Ref<InFilter> ahead = createReadAhead(makeRef<TextIn>(text, 7), piece);
        // The chunk is larger than the text, so this input is limited only by max and by the end,
        // never by its pieces.
        Ref<InFilter> plain = makeRef<TextIn>(text, 1000000);
        ASSERT_TRUE(ahead);
        u32 seed = 12345;
        // A fixed seed gives the same sequence on each run and for each piece size. The lowest 8
        // bits are dropped because in such a generator they repeat after short cycles.
        auto next = [&](u32 bound) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % bound;
        };
        for (int op = 0; op < 400; ++op) {
            u32 kind = next(3);
            if (kind == 0) {
                u32 max = 1 + next(300);
                Ref<MemInStream> a, p;
                ahead->getData(&a, max);
                plain->getData(&p, max);
                u32 la = a ? a->length() : 0;
                ASSERT_LE(la, max);
                // k lies between 0 and la, so a piece may be used in full, in part or not at all.
                // Both inputs consume the same k and so stay at the same byte.
                u32 k = la ? next(la + 1) : 0;
                // what the plain input lends from here starts with what the read-ahead lent
                ASSERT_LE(k, p ? p->length() : 0);
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(a->data()), k),
                          std::string(reinterpret_cast<const char*>(p->data()), k));
                ahead->consume(k);
                plain->consume(k);
            } else if (kind == 1) {
                // Up to 699 bytes, enough to leave the current piece and pass over several whole
                // ones when pieces are small.
                u64 n = next(700);
                ASSERT_EQ(ahead->skip(n), plain->skip(n));
            } else {
                u32 n = next(500);
                std::string a(n, 0), p(n, 0);
                u32 ka = ahead->read(a.data(), n), kp = plain->read(p.data(), n);
                ASSERT_EQ(ka, kp);
                ASSERT_EQ(a.substr(0, ka), p.substr(0, kp));
            }
        }
        // past the end: nothing more, and nothing passed over
        std::string rest(20000, 0);
        // More than the whole text, so this drains whatever the random steps left.
        u32 k = ahead->read(rest.data(), 20000);
        EXPECT_EQ(k, plain->read(rest.data(), 20000));
        EXPECT_EQ(ahead->read(rest.data(), 10), 0u);
        EXPECT_EQ(ahead->skip(10), 0u);
    }
    // A missing inner input or a piece size of zero gives null instead of an object.
    EXPECT_FALSE(createReadAhead(nullptr, 64));
    EXPECT_FALSE(createReadAhead(makeRef<TextIn>(text, 7), 0));
}
