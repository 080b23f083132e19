/*
 * Hand-built container bytes go through readContainer, which returns the result, the parsed
 * container and the error text logged on the way, so a refusal can be told from a refusal for the
 * wrong reason. The first two tests feed tables of such byte strings, one for the container's own
 * records and one for a stream's descriptor. The third writes a container with two streams and
 * reads it back by the same path. The last two work on real files in a temporary folder mapped to
 * a drive letter, and take the mapping away again at their end.
 */
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include "copycore/image/ImageFolder.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/MemStreams.h"
#include "copycore/tags/ShiftOperation.h"
#include "platform/winbridge/W32FileSys.h"
#include "platform/system/Sys.h"
#include "tests/support/TestSupport.h"

namespace {

Ref<String> S(const char* s) { return String::create(s); }

// Bytes are put out lowest first by shifting, so the test data is the same whatever the byte order
// of the host.
std::string u32le(u32 v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string u64le(u64 v) { return u32le(u32(v)) + u32le(u32(v >> 32)); }
// A record is a tag, the payload's size and the payload; the size leaves out the 8 bytes of tag
// and size themselves. For example rec(0, "second") is 4 + 4 + 6 = 14 bytes with 6 in the size
// field.
std::string rec(u32 tag, const std::string& payload) { return u32le(tag) + u32le(u32(payload.size())) + payload; }
std::string head() { return "IMGC" + u32le(1); }

// A descriptor of a stream named p1, its records in the writer's order.
std::string descriptor(bool incompleteMark, bool endRecord) {
    // The figures here are the ones the descriptor test compares later: start 63, length 4096, 110
    // blocks, highest block 159 and type 1. Changing one means changing its check too.
    std::string d = rec(0x1000, "p1") + rec(0x1001, u64le(63)) + rec(0x1002, u64le(4096)) + rec(0x1003, u64le(110)) +
                    rec(0x1007, u32le(1)) + rec(0x1004, u64le(159));
    // The mark has to come before 0x1008, because that record closes the descriptor and what
    // follows it belongs to the container again.
    if (incompleteMark) d += rec(0x1009, "");
    d += rec(0x2000, u32le(0));
    if (endRecord) d += rec(0x1008, "");
    return d;
}

// The error lines logged while reading, and the result.
struct Read {
    bool ok;
    std::string log;
    Ref<ImageContainer> c;
};

// Swaps log output 0 for a memory stream during the read. The output is shared by the process, so
// it is set back before returning; otherwise later messages would still go to this stream.
Read readContainer(const std::string& bytes) {
    Ref<MemOutStream> log = MemOutStream::create(0x10000);
    setLogOutput(0, log);
    Read r{false, "", ImageContainer::create()};
    r.ok = r.c->read(MemInStream::create(bytes.data(), u32(bytes.size())));
    // The length comes from the write position, since the logged bytes are not a terminated
    // string.
    r.log.assign(reinterpret_cast<char*>(log->data()), log->position());
    setLogOutput(0, Debug::out());
    return r;
}

}  // namespace

// A case with ok false and no error text checks just that the read fails. The last case gives a
// size close to the 32-bit maximum, where adding it to a position in 32 bits would wrap; the name
// read before it has to survive.
TEST(ImageContainer, RecordsOfTheContainerReadBack) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        const char* error;
    } cases[] = {
        {"second name wins", head() + rec(0, "first") + rec(0, "second"), true, nullptr},
        {"tag 3 and tags above 6 are skipped", head() + rec(3, "abcde") + rec(0, "second") + rec(99, "zz"), true,
         nullptr},
        {"name of 4095 bytes", head() + rec(0, std::string(4095, 'n')), true, nullptr},
        {"name of 4096 bytes", head() + rec(0, std::string(4096, 'n')), false, "Name too long!"},
        {"creator of 4096 bytes", head() + rec(1, std::string(4096, 'c')), false, "Creator too long!"},
        {"comment of 4096 bytes", head() + rec(2, std::string(4096, 'c')), false, "Comment too long!"},
        {"date of 6 bytes", head() + rec(4, "123456"), false, "Date has wrong format"},
        {"sector size of 4 bytes", head() + rec(6, u32le(4096)), false, "Original sector size too small"},
        {"length cut short", head() + u32le(0) + "ab", false, "Couldn't read size!"},
        {"version 2", "IMGC" + u32le(2), false, "Wrong image tag/version"},
        {"wrong magic", "IMGX" + u32le(1), false, "Wrong image tag/version"},
        {"a text longer than the data", head() + u32le(0) + u32le(4000) + "short", false, nullptr},
        {"a skipped record longer than the data ends the container",
         head() + rec(0, "second") + u32le(7) + u32le(0xFFFFFFF0) + "xy", true, nullptr},
    };
    for (const Case& c : cases) {
        Read r = readContainer(c.bytes);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        // The "ERROR] " in front ties the text to a message logged as an error, so the same words
        // at another level would not pass.
        if (c.error) {
            EXPECT_NE(r.log.find(std::string("ERROR] ") + c.error), std::string::npos) << c.what << ": " << r.log;
        }
        // The word "second" in the bytes doubles as a marker for cases whose name is checked. In
        // the first case it also shows that a later name record replaces an earlier one.
        if (c.ok && c.bytes.find("second") != std::string::npos) {
            EXPECT_TRUE(r.c->name->equalsExact("second")) << c.what;
        }
    }
    // 4095 bytes is the longest name accepted. The table shows only that it is not refused; this
    // shows that it is not shortened either.
    Read n = readContainer(head() + rec(0, std::string(4095, 'n')));
    EXPECT_EQ(n.c->name->length(), 4095u);
}

// In the failing cases the incomplete column is not compared, because the loop moves on once the
// messages are checked.
TEST(ImageContainer, DescriptorRecordsDecideCompletenessAndRefuseWrongSizes) {
    struct Case {
        const char* what;
        std::string stream;
        bool ok;
        u8 incomplete;
        const char* error;
    } cases[] = {
        {"complete", descriptor(false, true), true, 0, nullptr},
        {"0x1009 before 0x1008", descriptor(true, true), true, 1, nullptr},
        {"no end record", descriptor(false, false), true, 1, nullptr},
        {"unknown record skipped", rec(0x1010, "abc") + descriptor(false, true), true, 0, nullptr},
        {"blockCount of 4 bytes", rec(0x1003, u32le(7)), false, 1, "blockCount has wrong data size"},
        {"start of 4 bytes", rec(0x1001, u32le(7)), false, 1, "Start has wrong data size"},
        {"length of 9 bytes", rec(0x1002, u64le(7) + "x"), false, 1, "Length has wrong data size"},
        {"highest block of 0 bytes", rec(0x1004, ""), false, 1, "Highest block has wrong data size"},
        {"type of 8 bytes", rec(0x1007, u64le(1)), false, 1, "stream type has wrong data size"},
        {"a filter", u32le(0x1005) + u32le(3), false, 1, "Invalid filter descriptor"},
        {"name of 4096 bytes", rec(0x1000, std::string(4096, 'p')), false, 1, "Name too long!"},
        {"unknown record cut short", u32le(0x1010) + u32le(100) + "abc", false, 1, "Wrong format"},
    };
    for (const Case& c : cases) {
        // Tag 5 opens the descriptor and the sector size record stands after it on purpose. With
        // an end record the container takes it and the stream reports 4096; without one the
        // descriptor swallows it and the size stays 512.
        Read r = readContainer(head() + rec(5, "") + c.stream + rec(6, u64le(4096)));
        EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.log;
        if (c.error) {
            EXPECT_NE(r.log.find(std::string("ERROR] ") + c.error), std::string::npos) << c.what << ": " << r.log;
            // Two messages are expected: one naming the bad record, and one from the container
            // giving up on the whole descriptor.
            EXPECT_NE(r.log.find("Unable to read stream descriptor"), std::string::npos) << c.what;
            continue;
        }
        ASSERT_EQ(r.c->streamCount(), 1u) << c.what;
        Ref<StreamDescriptor> d = r.c->streamAt(0);
        EXPECT_EQ(d->incomplete, c.incomplete) << c.what;
        EXPECT_TRUE(d->name->equalsExact("p1"));
        EXPECT_EQ(d->start, 63u);
        EXPECT_EQ(d->length, 4096u);
        EXPECT_EQ(d->blockCount, 110u);
        EXPECT_EQ(d->highestBlock, 159u);
        EXPECT_EQ(d->type, 1u);
        // without an end record the rest of the container is the descriptor's
        EXPECT_EQ(d->sourceSectorSize(), c.stream.find(rec(0x1008, "")) == std::string::npos ? 512u : 4096u) << c.what;
    }
}

TEST(ImageContainer, WrittenContainerReadsBackWithItsStreamsAndObjects) {
    Ref<ImageContainer> c = ImageContainer::create(S("Monday.img"), S("Duplora"), S("weekly"), 4096);
    for (int i = 0; i < 2; ++i) {
        Ref<StreamDescriptor> d = StreamDescriptor::create(S(i ? "p2" : "p1"));
        d->start = 63 + i;
        d->length = 1000 + i;
        d->blockCount = 7;
        // This is 2 to the power of 32, so a path that kept only 32 bits would read back 0.
        d->highestBlock = 0x1'0000'0000ull;
        d->type = typeCodeForKind(i ? STREAM_BOOT_PARTITION : STREAM_PARTITION);
        // The first stream is complete and the second is not, and only the first gets an object. A
        // value that slipped from one stream to the other would show.
        d->incomplete = u8(i);
        if (!i) d->add(ShiftOperation::create(2048));
        c->addStream(d);
    }
    Ref<MemOutStream> out = MemOutStream::create(0x10000);
    ASSERT_TRUE(c->write(out));
    Read r = readContainer(std::string(reinterpret_cast<char*>(out->data()), out->position()));
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_TRUE(r.c->name->equalsExact("Monday.img"));
    EXPECT_TRUE(r.c->creator->equalsExact("Duplora"));
    EXPECT_TRUE(r.c->comment->equalsExact("weekly"));
    EXPECT_EQ(r.c->sourceSectorSize, 4096u);
    // The date is 7 raw bytes that may include zeros, so both sides are built with an explicit
    // length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.c->date), 7), std::string(reinterpret_cast<char*>(c->date), 7));
    ASSERT_EQ(r.c->streamCount(), 2u);
    for (u32 i = 0; i < 2; ++i) {
        Ref<StreamDescriptor> d = r.c->streamAt(i);
        EXPECT_EQ(d->start, 63u + i);
        EXPECT_EQ(d->length, 1000u + i);
        EXPECT_EQ(d->highestBlock, 0x1'0000'0000ull);
        EXPECT_EQ(kindForTypeCode(d->type), i ? STREAM_BOOT_PARTITION : STREAM_PARTITION);
        EXPECT_EQ(d->incomplete, i);
        EXPECT_EQ(d->sourceSectorSize(), 4096u);
    }
    Ref<TaggedObject> shift = r.c->streamAt(0)->find(TAG_OCOP, 0);
    ASSERT_TRUE(shift);
    // The cast relies on the lookup by TAG_OCOP just above; the assertion before it keeps a null
    // from being dereferenced.
    EXPECT_EQ(static_cast<ShiftOperation*>(shift.get())->delta(), 2048u);
    EXPECT_EQ(r.c->streamAt(1)->count(TAG_OCOP), 0u);
}

// A newer, shorter image written where an older, longer one stood leaves the
// older one's further segment files behind; its streams never read them.
TEST(ImageStreams, LeftoverSegmentsOfAnOlderImageAreNeverRead) {
    testsupport::TempDir tmp;
    W32FileSys::mapVolume('S', tmp.path());
    // The factory takes the drive as an index counted from A, so S is 18.
    Ref<FileAccessorFactory> acc = FileAccessorFactory::createW32(W32FileSys::create(), 'S' - 'A');
    std::string folder = tmp.path() + "/Duplora Images/Old.img/";
    const std::string fresh = "new stream bytes";
    for (bool complete : {true, false}) {
        {
            // The block releases the stream and then the writer. The leftover files are planted
            // after it, so nothing the writer does to older segments can hide them.
            Ref<ImageFileWriter> w = ImageFileWriter::create(acc, S("Duplora Images"), S("Old.img"), false, 512);
            ASSERT_TRUE(w);
            Ref<ImageStreamWriter> s = w->createStreamWriter(S("p1"), 0, STREAM_PARTITION);
            ASSERT_TRUE(s);
            ASSERT_EQ(s->write(fresh.data(), u32(fresh.size())), fresh.size());
            if (complete) s->markComplete();
        }
        // what the older image's second and third segments left
        for (const char* leftover : {"p1.1", "p1.2"}) {
            FILE* f = fopen((folder + leftover).c_str(), "wb");
            ASSERT_TRUE(f);
            fputs("stale bytes of an older image", f);
            fclose(f);
        }
        Ref<ImageFileReader> r = ImageFileReader::create(acc, S("Duplora Images"), S("Old.img"));
        ASSERT_TRUE(r && r->container());
        EXPECT_EQ(r->container()->streamAt(0)->incomplete, complete ? 0 : 1);
        Ref<ImageStreamReader> s = r->openStream(0);
        ASSERT_TRUE(s);
        // The buffer has room for the 16 fresh bytes and both leftovers of 29 bytes, so stale data
        // would show up instead of being cut off.
        std::string back(4096, 0);
        u32 n = s->read(back.data(), u32(back.size()));
        EXPECT_EQ(back.substr(0, n), fresh) << (complete ? "complete" : "incomplete");
    }
    W32FileSys::mapVolume('S', "");
}

// The container's write ends with a flush of the volume: on a host folder
// it makes the written files durable, and it fails where the volume is gone,
// so that an image is never reported stored when it is not.
TEST(ImageStreams, AFlushOfAHostVolumeReachesTheDiskOrFails) {
    testsupport::TempDir tmp;
    W32FileSys::mapVolume('S', tmp.path());
    Ref<FileAccessorFactory> acc = FileAccessorFactory::createW32(W32FileSys::create(), 'S' - 'A');
    {
        Ref<ImageFileWriter> w = ImageFileWriter::create(acc, S("Duplora Images"), S("Kept.img"), false, 512);
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->writeContainer());
    }
    EXPECT_TRUE(acc->flush());
    // The accessor is the one that just flushed well, so the letter has to be looked up at each
    // flush and not once at creation.
    W32FileSys::mapVolume('S', "");
    EXPECT_FALSE(acc->flush());
}
