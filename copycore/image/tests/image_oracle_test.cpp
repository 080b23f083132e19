/*
 * Images are written and read back on FAT32, NTFS and a host directory, and tools from outside
 * this code base check what landed on the volumes. writeImage compresses fixed areas of a
 * patterned memory disk into one stream, and checkImage decodes that stream and compares it with
 * the same disk, so the two share their figures. The SegmentedFiles tests go a layer lower and use
 * the file accessors directly: splitting at a size limit, skipping, unreadable sectors and a full
 * volume. Tests that use drive letters unmap them at the end, because the mapping outlives the
 * objects.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include "copycore/blocklist/BlockListDecoder.h"
#include "copycore/blocklist/BlockListSource.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "copycore/image/ImageAccessorFactory.h"
#include "copycore/fs/fat/FATStream.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "ntfsdrv/NTFileSystem.h"
#include "platform/winbridge/W32FileSys.h"
#include "tests/support/TestSupport.h"
#include "tests/support/BlockSinks.h"

using testsupport::MapSink;

namespace {

Ref<String> S(const char* s) { return String::create(s); }

// Byte k of block i is i * 5 + k * 3 in 8 bits, so block 1 starts with 5 and block 2 with 10.
// Contents repeat only after 256 blocks; the tests use 200, so a block restored to the wrong place
// never matches.
Ref<MemBlockDev> patternDisk(u64 blocks) {
    Ref<MemBlockDev> d = MemBlockDev::create(blocks);
    std::string b(512, 0);
    for (u64 i = 0; i < blocks; ++i) {
        for (u32 k = 0; k < 512; ++k) b[k] = char((i * 5 + k * 3) & 0xFF);
        d->write(i, 1, b.data());
    }
    return d;
}

// A 32 MiB FAT16 volume made by mkfs.fat, on a device whose reads can be made to fail.
Ref<FaultBlockDev> faultyFatVolume(const std::string& img) {
    // Null is returned when the file or the file system cannot be made; callers assert on it
    // before use.
    if (!testsupport::makeSparseFile(img, 32ull << 20)) return nullptr;
    if (testsupport::runTool({"mkfs.fat", "-F", "16", img}).status != 0) return nullptr;
    return FaultBlockDev::create(Ref<BlockDev>(FileBlockDev::create(img, true)));
}

// The device sector that holds sector at of the file's first run; 0 when there is none.
u64 sectorOfFile(const Ref<FATFileSystem>& fat, const char* name, u32 at) {
    // The sector is counted from the start of the file and is not checked against the length of
    // the first run, so callers should pick one near the front of a freshly written file.
    Ref<FATStreamAccess> file = fat->openFile(S(name), 0);
    if (!file || file->runs().empty()) return 0;
    // FAT numbers its data clusters from 2, hence the subtraction. With a first cluster of 5 and 4
    // sectors per cluster, sector 300 of the file is at the first data sector + 12 + 300.
    return fat->getFirstDataSector() + (file->runs()[0].lcn - 2) * fat->getSectorsPerCluster() + at;
}

// Links the compressor to the stream's index: each header it reports becomes one index record with
// the byte position and the first block.
class IndexToWriter : public BlockListProgress {
public:
    // The object holds a reference of its own, so the stream's writer is not released, and its
    // descriptor not recorded, while this object lives.
    explicit IndexToWriter(const Ref<ImageStreamWriter>& w) : w(w) {}
    void headerProduced(u64 bytes, u64 first) override { w->addIndexRecord(bytes, first); }
    Ref<ImageStreamWriter> w;
};

// Writes the areas of the source as one compressed stream named p1.
void writeImage(const Ref<ImageFileWriter>& image, const Ref<BlockDev>& source) {
    // The assertions in this function return from it early. The stream is then released without
    // markComplete and stays incomplete in the container.
    Ref<ImageStreamWriter> w = image->createStreamWriter(S("p1"), 63, STREAM_PARTITION);
    ASSERT_TRUE(w);
    // Both ends of an area are included: 0 to 99 is 100 blocks and 150 to 159 is 10. That gives
    // the 110 blocks and the highest block 159 that checkImage expects.
    UnreadableList areas{{0, 99, 0}, {150, 159, 0}};
    Ref<PMem> mem = PMem::create(64 * 512);
    source->attachSharedBuffer(mem);
    Ref<BlockListSource> src = createBlockListWriter(source, ListAreaEnumerator::create(areas), 0, mem, 0, true,
                                                     Ref<IndexToWriter>(new IndexToWriter(w)));
    Ref<MemOutStream> buf;
    // The source fills the writer's own buffer directly, and commit then passes on the bytes that
    // were filled in.
    for (;;) {
        w->getBuffer(&buf);
        ASSERT_TRUE(buf);
        u32 n = src->fill(buf);
        // Zero bytes mean that the source is at its end. The buffer taken for this round is still
        // given back, with a commit of nothing.
        if (n == 0) {
            w->commit(0);
            break;
        }
        ASSERT_EQ(w->commit(n), n);
    }
    // The source knows these figures only after its last read, and they must be set before the
    // writer is released, since the release puts them into the descriptor.
    w->setBlockCount(src->blocksRead());
    w->setHighestBlock(src->highestBlockRead());
    w->markComplete();
}

// Reads stream 0 back and checks every block against the source.
void checkImage(const Ref<ImageAccessorFactory>& images, const Ref<BlockDev>& source) {
    Ref<ImageFileReader> r = images->openImage(S("Monday.img"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->container()->streamCount(), 1u);
    Ref<ImageStreamReader> s = r->openStream(0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->start(), 63u);
    EXPECT_EQ(s->blockCount(), 110u);
    EXPECT_EQ(s->highestBlock(), 159u);
    EXPECT_TRUE(s->isPartitionStream());
    // There is just one stream, so index 1 is past the end and gives null.
    EXPECT_FALSE(r->openStream(1));
    Ref<MapSink> sink(new MapSink());
    Ref<BlockListDecoder> dec = BlockListDecoder::create(sink);
    // 3000 is no multiple of the 512-byte block, so the decoder has to carry unfinished data from
    // one write to the next.
    std::string buf(3000, 0);
    for (u32 n; (n = s->read(buf.data(), 3000)) > 0;) ASSERT_EQ(dec->write(buf.data(), n), n);
    // Reaching the end of the list is checked apart from the blocks: a stream cut off after its
    // last block would still deliver all 110.
    EXPECT_TRUE(dec->atEnd());
    ASSERT_EQ(sink->blocks.size(), 110u);
    std::string b(512, 0);
    for (auto& e : sink->blocks) {
        // Block numbers in the stream count from the start of the source; the start of 63 is not
        // added to them.
        source->read(e.first, 1, b.data());
        ASSERT_EQ(e.second, b) << e.first;
    }
    Ref<ImageDescriptor> d = r->descriptor();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->imageKind(), 2u);
    // The size follows from the start and the highest block, 63 + 159 + 1 = 223 sectors, and not
    // from the 110 blocks stored.
    EXPECT_EQ(d->size(1), 63u + 159u + 1u);
    EXPECT_FALSE(d->hasIncompleteStreams());
    // Blocks 100 to 149 were left out, so the stream holds 110 of the 160 blocks it spans.
    EXPECT_FALSE(d->storesAllBlocks());
}

}  // namespace

TEST(ImageFolder, RoundTripOnFat32CheckedByMtoolsAndFsck) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mdir");
    REQUIRE_TOOL("fsck.fat");
    testsupport::TempDir tmp;
    std::string img = tmp.file("fat32.img");
    ASSERT_TRUE(testsupport::makeSparseFile(img, 64ull << 20));
    // The fixed serial number and --invariant leave out random and time-based values, so each run
    // starts from the same volume.
    ASSERT_EQ(testsupport::runTool({"mkfs.fat", "-F", "32", "-i", "12345678", "--invariant", img}).status, 0);
    Ref<BlockDev> source = patternDisk(200);
    {
        // The block ends before the tools open the image file. Its objects go in reverse order, so
        // the writer is released while the volume is still mounted.
        Ref<FATFileSystem> fat = FATFileSystem::checkMount(FileBlockDev::create(img, true));
        ASSERT_TRUE(fat);
        Ref<ImageAccessorFactory> images = ImageAccessorFactory::createForAccessor(FileAccessorFactory::createFAT(fat));
        Ref<ImageFileWriter> w = images->createImage(S("Monday.img"), 1, 512);
        ASSERT_TRUE(w);
        writeImage(w, source);
        EXPECT_FALSE(w->hasFailed());
        fat->sync();
    }
    // The listing goes through all folders, and -a includes hidden files, which a plain listing
    // would leave out.
    testsupport::ToolResult dir = testsupport::runTool({"mdir", "-/", "-a", "-i", img, "::"});
    ASSERT_EQ(dir.status, 0) << dir.output;
    for (const char* name : {"Duplora Images", "Monday.img", "p1", "p1.idx", "desktop.ini", "duplora.ico"})
        EXPECT_NE(dir.output.find(name), std::string::npos) << name << "\n" << dir.output;
    // With -n the tool only checks and repairs nothing, so its status speaks for the volume as it
    // was written.
    testsupport::ToolResult fsck = testsupport::runTool({"fsck.fat", "-n", img});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    testsupport::ToolResult ini =
        testsupport::runTool({"mtype", "-i", img, "::/Duplora Images/Monday.img/desktop.ini"});
    EXPECT_NE(ini.output.find("IconFile=duplora.ico"), std::string::npos) << ini.output;
    std::string idx = testsupport::runTool({"mtype", "-i", img, "::/Duplora Images/Monday.img/p1.idx"}).output;
    // An index record is two 64-bit numbers, 16 bytes. A remainder would mean a record written in
    // part, and 32 bytes means at least two records.
    EXPECT_EQ(idx.size() % 16, 0u);
    EXPECT_GE(idx.size(), 32u);

    // A new mount reads from the image file, so data that was only held in memory by the first
    // mount would be missing here.
    Ref<FATFileSystem> fat = FATFileSystem::checkMount(FileBlockDev::create(img, false));
    ASSERT_TRUE(fat);
    checkImage(ImageAccessorFactory::createForAccessor(FileAccessorFactory::createFAT(fat)), source);
    Ref<TList<Ref<ImageDescriptor>>> list = listImagesThrough(FileAccessorFactory::createFAT(fat));
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE(list->get(0)->name()->equalsExact("Monday.img"));
}

TEST(ImageFolder, ListingAFatVolumeWithoutTheFolderCreatesNothing) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::TempDir tmp;
    std::string img = tmp.file("fat16.img");
    ASSERT_TRUE(testsupport::makeSparseFile(img, 32ull << 20));
    ASSERT_EQ(testsupport::runTool({"mkfs.fat", "-F", "16", img}).status, 0);
    std::string before = testsupport::readFile(img);
    Ref<FATFileSystem> fat = FATFileSystem::checkMount(FileBlockDev::create(img, true));
    ASSERT_TRUE(fat);
    EXPECT_EQ(listImagesThrough(FileAccessorFactory::createFAT(fat))->size(), 0u);
    EXPECT_FALSE(
        ImageAccessorFactory::createForAccessor(FileAccessorFactory::createFAT(fat))->openImage(S("Monday.img")));
    // Anything the listing or the failed open had changed in memory would be written by the sync
    // or by the release below, and so show in the comparison.
    fat->sync();
    fat = nullptr;
    // The two strings are 32 MiB each; comparing them inside EXPECT_TRUE keeps a failure from
    // printing them.
    EXPECT_TRUE(testsupport::readFile(img) == before);
}

TEST(ImageFolder, RoundTripOnADirectoryVolume) {
    testsupport::TempDir tmp;
    W32FileSys::mapVolume('X', tmp.path());
    Ref<BlockDev> source = patternDisk(200);
    Ref<ImageAccessorFactory> images = ImageAccessorFactory::createW32(W32FileSys::create(), 'X' - 'A');
    {
        Ref<ImageFileWriter> w = images->createImage(S("Monday.img"), 0, 512);
        ASSERT_TRUE(w);
        writeImage(w, source);
    }
    struct stat st;
    // Looks at the host folder directly, without the accessor, to see that the files have their
    // expected names.
    for (const char* f : {"Monday.img", "p1", "p1.idx", "desktop.ini", "duplora.ico"})
        EXPECT_EQ(::stat((tmp.path() + "/Duplora Images/Monday.img/" + f).c_str(), &st), 0) << f;
    checkImage(images, source);
    // names from outside stay one component inside the folder
    EXPECT_FALSE(images->createImage(S("../evil.img"), 0, 512));
    // The backslash counts as a separator as well as the slash, and the bare .. below is refused
    // although it contains neither.
    EXPECT_FALSE(images->createImage(S("a\\b.img"), 0, 512));
    EXPECT_FALSE(images->openImage(S("..")));
    W32FileSys::mapVolume('X', "");
}

TEST(ImageFolder, StreamNamesReadBackAreValidatedAndPlacesKept) {
    testsupport::TempDir tmp;
    W32FileSys::mapVolume('Y', tmp.path());
    Ref<FileAccessorFactory> acc = FileAccessorFactory::createW32(W32FileSys::create(), 'Y' - 'A');
    Ref<ImageFileWriter> w = ImageFileWriter::create(acc, S("Duplora Images"), S("T.img"), false, 512);
    ASSERT_TRUE(w);
    Ref<ImageStreamWriter> a = w->createStreamWriter(S("a"), 0, STREAM_RAW);
    Ref<ImageStreamWriter> b = w->createStreamWriter(S("b"), 0, STREAM_PARTITION);
    ASSERT_TRUE(a && b);
    // The refused stream gets no writer but still takes a place in the container, which is why
    // three streams are counted below. Later streams thus keep their index.
    EXPECT_FALSE(w->createStreamWriter(S("../c"), 0, STREAM_PARTITION));
    a->write("xyz", 3);
    a->markComplete();
    a = nullptr;  // the first stream finishes first and stays first
    // Nothing was written to this stream and it was not marked complete, so its release records it
    // as incomplete.
    b = nullptr;
    Ref<ImageContainer> c = w->getContainer();
    ASSERT_EQ(c->streamCount(), 3u);
    EXPECT_TRUE(c->streamAt(0)->name->equals("a"));
    EXPECT_EQ(c->streamAt(0)->incomplete, 0);
    // No length was set by hand; the 3 comes from the bytes written.
    EXPECT_EQ(c->streamAt(0)->length, 3u);
    EXPECT_TRUE(c->streamAt(1)->name->equals("b"));
    EXPECT_EQ(c->streamAt(1)->incomplete, 1);

    // The writer still exists here, so the container file must already hold the descriptors once
    // the streams are released.
    Ref<ImageFileReader> r = ImageFileReader::create(acc, S("Duplora Images"), S("T.img"));
    ASSERT_TRUE(r->container());
    EXPECT_TRUE(r->openStream(0));
    EXPECT_FALSE(r->openStream(2)) << "the stream named ../c is never opened";
    W32FileSys::mapVolume('Y', "");
}

TEST(SegmentedFiles, LongStreamsContinueInSegmentsAndReadBackWhole) {
    testsupport::TempDir tmp;
    W32FileSys::mapVolume('Z', tmp.path());
    Ref<FileAccessorFactory> acc = FileAccessorFactory::createW32(W32FileSys::create(), 'Z' - 'A');
    std::string data(3u << 20, 0);
    // The pattern repeats every 768 bytes. A piece of 0x20000 bytes is no multiple of that, so
    // neighbouring pieces in the wrong order, or a segment missing in the middle, would not
    // compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 / 3);
    {
        // The folder dir does not exist yet in the fresh temporary folder; opening the file for
        // writing has to make it.
        Ref<OutFilter> w = acc->openWrite(S("dir\\x.img"), 1u << 20);
        ASSERT_TRUE(w);
        for (size_t at = 0; at < data.size(); at += 0x20000) ASSERT_EQ(w->write(data.data() + at, 0x20000), 0x20000u);
    }
    struct stat st;
    const char* names[] = {"x.img", "x.img.1", "x.img.2", "x.img.3"};
    // The limit of 1 MiB would hold exactly 8 pieces of 0x20000 bytes, yet a segment stops at 7
    // and stays below the limit. The 24 pieces of 3 MiB therefore fall into 7, 7, 7 and 3.
    u64 sizes[] = {7 * 0x20000, 7 * 0x20000, 7 * 0x20000, 3 * 0x20000};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(::stat((tmp.path() + "/dir/" + names[i]).c_str(), &st), 0) << names[i];
        EXPECT_EQ(u64(st.st_size), sizes[i]) << names[i];
    }
    EXPECT_NE(::stat((tmp.path() + "/dir/x.img.4").c_str(), &st), 0);
    Ref<InFilter> r = acc->openRead(S("dir\\x.img"));
    // The 10 spare bytes would take up anything read beyond the end, which the size check then
    // catches.
    std::string back(data.size() + 10, 0);
    EXPECT_EQ(r->read(back.data(), u32(back.size())), data.size());
    EXPECT_TRUE(back.compare(0, data.size(), data) == 0);
    // Opening a missing file gives a reader that is at its end at once, not null.
    EXPECT_EQ(acc->openRead(S("dir\\none"))->read(back.data(), 10), 0u);
    W32FileSys::mapVolume('Z', "");
}

// Older segments of a file written again are not read as part of it; a
// limit above 4 GiB is one; a segment that cannot be read ends the data
// where it fails instead of going on with the next segment.
TEST(SegmentedFiles, OlderSegmentsLargeLimitsAndUnreadableSegments) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::TempDir tmp;
    W32FileSys::mapVolume('Z', tmp.path());
    Ref<FileAccessorFactory> acc = FileAccessorFactory::createW32(W32FileSys::create(), 'Z' - 'A');
    std::string data(3u << 20, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 / 3);
    auto write = [&](const Ref<FileAccessorFactory>& a, const char* name, u64 limit, size_t bytes) {
        Ref<OutFilter> w = a->openWrite(S(name), limit);
        ASSERT_TRUE(w);
        for (size_t at = 0; at < bytes; at += 0x20000) ASSERT_EQ(w->write(data.data() + at, 0x20000), 0x20000u);
    };
    auto readAll = [&](const Ref<FileAccessorFactory>& a, const char* name) {
        std::string back(data.size() + 10, 0);
        u32 n = a->openRead(S(name))->read(back.data(), u32(back.size()));
        return back.substr(0, n);
    };
    write(acc, "x.img", 1u << 20, data.size());
    // The first write made four files. This one has 12 pieces, 7 in x.img and 5 in x.img.1, so the
    // older third segment is no longer part of the data.
    write(acc, "x.img", 1u << 20, 12 * 0x20000);
    EXPECT_TRUE(readAll(acc, "x.img") == data.substr(0, 12 * 0x20000));
    struct stat st;
    ASSERT_EQ(::stat((tmp.path() + "/x.img.2").c_str(), &st), 0);
    // The older segment still exists but has been emptied, so it has no stale bytes to add after
    // x.img.1.
    EXPECT_EQ(st.st_size, 0);

    // Cut to 32 bits this limit would be 0. The three pieces must stay in one file without a first
    // segment beside it.
    write(acc, "big.img", 0x100000000ull, 3 * 0x20000);
    EXPECT_NE(::stat((tmp.path() + "/big.img.1").c_str(), &st), 0);
    EXPECT_EQ(::stat((tmp.path() + "/big.img").c_str(), &st), 0);
    EXPECT_EQ(u64(st.st_size), 3u * 0x20000);
    W32FileSys::mapVolume('Z', "");

    Ref<FaultBlockDev> dev = faultyFatVolume(tmp.file("fat.img"));
    ASSERT_TRUE(dev);
    {
        Ref<FATFileSystem> fat = FATFileSystem::checkMount(Ref<BlockDev>(dev));
        ASSERT_TRUE(fat);
        write(FileAccessorFactory::createFAT(fat), "seg.img", 1u << 20, data.size());
        ASSERT_TRUE(fat->sync());
    }
    // The volume is mounted anew, so sectors the writing mount may have kept in memory cannot hide
    // the failing read.
    Ref<FATFileSystem> fat = FATFileSystem::checkMount(Ref<BlockDev>(dev));
    ASSERT_TRUE(fat);
    // Sector 300 starts at byte 153600, well inside the first segment of 917504 bytes, so there
    // are three good segments behind the failure.
    u64 bad = sectorOfFile(fat, "seg.img", 300);
    ASSERT_NE(bad, 0u);
    dev->failRead(bad);
    std::string back = readAll(FileAccessorFactory::createFAT(fat), "seg.img");
    // The result may be shorter than the 300 good sectors, because a failed read can cover several
    // sectors at once; it must only be a true beginning of the data.
    EXPECT_LT(back.size(), 300u * 512);
    EXPECT_TRUE(back == data.substr(0, back.size())) << "the data went on past the unreadable sector";
}

// Skipping moves on through the segments without reading what it passes
// (an unreadable sector there goes unnoticed) and ends where the data ends:
// at the last segment, or at a missing one.
TEST(SegmentedFiles, SkipPassesOverDataUnreadAndEndsWithTheData) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::TempDir tmp;
    W32FileSys::mapVolume('Z', tmp.path());
    std::string data(3u << 20, 0);
    // Adding i >> 12 breaks the 768-byte repetition of the plain pattern, so a read that lands at
    // a wrong offset shows up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 / 3 + (i >> 12));
    auto write = [&](const Ref<FileAccessorFactory>& a) {
        Ref<OutFilter> w = a->openWrite(S("s.img"), 1u << 20);
        ASSERT_TRUE(w);
        for (size_t at = 0; at < data.size(); at += 0x20000) ASSERT_EQ(w->write(data.data() + at, 0x20000), 0x20000u);
    };
    auto readAt = [&](const Ref<InFilter>& r, size_t at) {
        std::string back(100, 0);
        ASSERT_EQ(r->read(back.data(), 100), 100u);
        EXPECT_TRUE(back == data.substr(at, 100)) << "at " << at;
    };
    // Segments start at 0, 0xE0000, 0x1C0000 and 0x2A0000. Each readAt moves on by 100 bytes, so
    // the first skip ends at 0x64 + 0x180000 = 0x180064 and the second at 0x1800C8 + 0x100000 =
    // 0x2800C8.
    auto walk = [&](const Ref<FileAccessorFactory>& a) {
        Ref<InFilter> r = a->openRead(S("s.img"));
        ASSERT_TRUE(r);
        readAt(r, 0);
        EXPECT_EQ(r->skip(0x180000), 0x180000u);  // into the second segment
        readAt(r, 0x180064);
        EXPECT_EQ(r->skip(0x100000), 0x100000u);  // into the third
        readAt(r, 0x2800C8);
        // Asking for more than there is returns what was really passed: the last read ended at
        // 0x28012C, so 0x7FED4 bytes remain, across the third and fourth segments.
        EXPECT_EQ(r->skip(ALL_ONES64), data.size() - 0x28012C);
        u8 byte;
        EXPECT_EQ(r->read(&byte, 1), 0u);
    };

    Ref<FileAccessorFactory> host = FileAccessorFactory::createW32(W32FileSys::create(), 'Z' - 'A');
    write(host);
    walk(host);
    struct stat st;
    ASSERT_EQ(::stat((tmp.path() + "/s.img").c_str(), &st), 0);
    // The third and fourth segments stay in place. The skip must still end after the first,
    // because joining what lies beyond the gap would give wrong data.
    ASSERT_EQ(::unlink((tmp.path() + "/s.img.1").c_str()), 0);
    Ref<InFilter> cut = host->openRead(S("s.img"));
    EXPECT_EQ(cut->skip(2u << 20), u64(st.st_size));
    u8 byte;
    EXPECT_EQ(cut->read(&byte, 1), 0u);
    W32FileSys::mapVolume('Z', "");

    Ref<FaultBlockDev> dev = faultyFatVolume(tmp.file("fat.img"));
    ASSERT_TRUE(dev);
    Ref<FATFileSystem> fat = FATFileSystem::checkMount(Ref<BlockDev>(dev));
    ASSERT_TRUE(fat);
    write(FileAccessorFactory::createFAT(fat));
    ASSERT_TRUE(fat->sync());
    // The sector starts at byte 153600. walk reads bytes 0 to 99 and then skips past it to
    // 0x180064, so it passes only if neither step touches the sector.
    u64 bad = sectorOfFile(fat, "s.img", 300);
    ASSERT_NE(bad, 0u);
    dev->failRead(bad);
    walk(FileAccessorFactory::createFAT(fat));
}

// A writer gathers what it takes and writes it in large pieces; the end of
// the data writes the rest. A volume that cannot take the bytes makes a
// later write fall short, and the end says that not everything went.
TEST(SegmentedFiles, TheEndWritesWhatIsHeldAndSaysWhenItCannot) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::TempDir tmp;
    std::string img = tmp.file("small.img");
    ASSERT_TRUE(testsupport::makeSparseFile(img, 2ull << 20));
    ASSERT_EQ(testsupport::runTool({"mkfs.fat", img}).status, 0);
    Ref<FATFileSystem> fat = FATFileSystem::checkMount(Ref<BlockDev>(FileBlockDev::create(img, true)));
    ASSERT_TRUE(fat);
    Ref<FileAccessorFactory> acc = FileAccessorFactory::createFAT(fat);
    std::string data = testsupport::randomBytes(3u << 20, 7);
    // With all bits set as the limit the file is never split, so the space on the volume is the
    // only bound.
    Ref<OutFilter> w = acc->openWrite(S("fits.bin"), ALL_ONES64);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->write(data.data(), 300000), 300000u);
    // A full count from write says only that the bytes were taken, as some may still be held.
    // endData writes these and tells whether everything went.
    EXPECT_TRUE(endData(w));
    w = nullptr;
    std::string back(400000, 0);
    EXPECT_EQ(acc->openRead(S("fits.bin"))->read(back.data(), u32(back.size())), 300000u);
    EXPECT_TRUE(back.compare(0, 300000, data, 0, 300000) == 0);

    // the volume holds about 1.7 MiB more: the second piece cannot go, and the
    // write of what follows it falls short
    w = acc->openWrite(S("full.bin"), ALL_ONES64);
    ASSERT_TRUE(w);
    // 3 MiB cannot fit on a volume of 2 MiB. The count has to lie between 1 MiB and the full size,
    // and it may include bytes that were taken but never stored, which is what endData reports.
    u32 taken = w->write(data.data(), u32(data.size()));
    EXPECT_LT(taken, data.size());
    EXPECT_GE(taken, 1u << 20);
    EXPECT_FALSE(endData(w));
    EXPECT_FALSE(endData(w)) << "a second end tries again, and cannot either";
}

TEST(ImageFolder, RoundTripOnNtfsCheckedByNtfsTools) {
    REQUIRE_TOOL("mkntfs");
    REQUIRE_TOOL("ntfsls");
    REQUIRE_TOOL("ntfscat");
    REQUIRE_TOOL("ntfsfix");
    testsupport::TempDir tmp;
    std::string img = tmp.file("ntfs.img");
    ASSERT_TRUE(testsupport::makeSparseFile(img, 32ull << 20));
    // The target is an ordinary file and not a device, so -F is needed to make the tool go on; -f
    // leaves out the slow clearing of the volume.
    ASSERT_EQ(testsupport::runTool({"mkntfs", "-q", "-F", "-f", "-L", "IMG", img}).status, 0);
    Ref<BlockDev> source = patternDisk(200);
    std::map<std::string, std::string> written;
    {
        Ref<FileSys> ntfs = NTFileSystem::create(Ref<BlockDev>(FileBlockDev::create(img, true)), true);
        ASSERT_TRUE(ntfs);
        Ref<FileAccessorFactory> acc = FileAccessorFactory::createFileSys(ntfs);
        Ref<ImageAccessorFactory> images = ImageAccessorFactory::createForAccessor(acc);
        {
            // The inner block releases the writer before the files are read back, so their
            // contents are final by then.
            Ref<ImageFileWriter> w = images->createImage(S("Monday.img"), 1, 512);
            ASSERT_TRUE(w);
            writeImage(w, source);
            EXPECT_FALSE(w->hasFailed());
        }
        // what we wrote, read back through our own accessor, for comparing with ntfscat
        for (const char* f : {"Monday.img", "p1", "p1.idx", "desktop.ini", "duplora.ico"}) {
            Ref<InFilter> r = acc->openRead(acc->joinPath(S("Duplora Images/Monday.img"), S(f)));
            std::string bytes, buf(0x10000, 0);
            for (u32 n; (n = r->read(buf.data(), u32(buf.size()))) > 0;) bytes.append(buf.data(), n);
            written[f] = bytes;
        }
        acc->flush();
        // The volume is flushed while still mounted, and the tools below open the image file only
        // after the block has released it.
        EXPECT_TRUE(ntfs->flush(FileSys::VOLUME));
    }
    testsupport::ToolResult ls = testsupport::runTool({"ntfsls", "-R", "-a", img});
    ASSERT_EQ(ls.status, 0) << ls.output;
    for (const char* name : {"Duplora Images", "Monday.img", "p1", "p1.idx", "desktop.ini", "duplora.ico"})
        EXPECT_NE(ls.output.find(name), std::string::npos) << name << "\n" << ls.output;
    for (auto& f : written) {
        // Without this, a file that came back empty from both readers would count as equal.
        EXPECT_FALSE(f.second.empty()) << f.first;
        testsupport::ToolResult cat = testsupport::runTool({"ntfscat", img, "/Duplora Images/Monday.img/" + f.first});
        EXPECT_EQ(cat.status, 0) << f.first;
        EXPECT_TRUE(cat.output == f.second) << f.first << ": " << cat.output.size() << " against " << f.second.size();
    }
    EXPECT_NE(written["desktop.ini"].find("IconFile=duplora.ico"), std::string::npos);
    EXPECT_EQ(written["p1.idx"].size() % 16, 0u);
    // With -n the tool reports what it would do without writing, so it cannot mend the volume
    // before the last mount checks it.
    testsupport::ToolResult fix = testsupport::runTool({"ntfsfix", "-n", img});
    EXPECT_EQ(fix.status, 0) << fix.output;

    Ref<FileSys> ntfs = NTFileSystem::create(Ref<BlockDev>(FileBlockDev::create(img, false)), false);
    ASSERT_TRUE(ntfs);
    checkImage(ImageAccessorFactory::createForAccessor(FileAccessorFactory::createFileSys(ntfs)), source);
    Ref<TList<Ref<ImageDescriptor>>> list = listImagesThrough(FileAccessorFactory::createFileSys(ntfs));
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE(list->get(0)->name()->equalsExact("Monday.img"));
}
