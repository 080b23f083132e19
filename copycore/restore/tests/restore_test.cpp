#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include "RestoreFixtures.h"
#include "copycore/blocklist/BlockListFormat.h"
#include "copycore/imaging/ImagingCopyTask.h"
#include "copycore/restore/TableCleanUp.h"
#include "copycore/source/MbrInfo.h"
#include "partition/Disk.h"
#include "partition/Partition.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/system/EmbFile.h"
#include "tests/support/TestSupport.h"

using namespace restorefx;

namespace {

// The source disk of most cases: a boot area with its master boot record,
// partition 1 at 2048 (8192 blocks, active) and partition 2 at 10240 (8192
// blocks), patterned throughout.
constexpr u64 DISK = 20480;
constexpr u32 P1 = 2048, P2 = 10240, PSIZE = 8192;

Ref<MemBlockDev> sourceDisk() {
    Ref<MemBlockDev> d = patternDisk(DISK);
    writeTable(d, 0, {{0x80, 0x0C, P1, PSIZE}, {0, 0x83, P2, PSIZE}});
    return d;
}

// Used blocks of the partitions: a few runs, so gaps stay unwritten.
const UnreadableList USED1{{0, 99, 0}, {1000, 2999, 0}, {8000, 8191, 0}};
const UnreadableList USED2{{0, 15, 0}, {4096, 5000, 0}, {8191, 8191, 0}};

// Writes the image of sourceDisk: boot area, then the partitions in reverse
// order, so that order by start differs from stream order.
void writeDiskImage(const HostedVolume& v, const Ref<MemBlockDev>& src, const char* name, bool compressed) {
    Ref<ImageFileWriter> img = v.create(name, compressed);
    ASSERT_TRUE(img);
    ASSERT_TRUE(writeStream(img, "boot", 0, STREAM_BOOT_AREA, createRangeBlockDev(src, false, 0, P1), {{0, P1 - 1, 0}},
                            compressed));
    ASSERT_TRUE(
        writeStream(img, "p2", P2, STREAM_PARTITION, createRangeBlockDev(src, false, P2, PSIZE), USED2, compressed));
    ASSERT_TRUE(
        writeStream(img, "p1", P1, STREAM_PARTITION, createRangeBlockDev(src, false, P1, PSIZE), USED1, compressed));
    ASSERT_TRUE(img->writeContainer());
}

Ref<CopySourceImage> imageSource(const HostedVolume& v, const char* name) {
    Ref<CopySourceImage> s = CopySourceImage::create(v.number(), S(name));
    s->setSelectedStream(0xFFFFFFFF);
    return s;
}

Ref<RestoreSettings> settingsFor(const char* name, bool verify, bool brisk) {
    Ref<RestoreSettings> st = RestoreSettings::create();
    st->setName(S(name));
    st->setVerify(verify);
    st->setBriskCopy(brisk);
    return st;
}

// Every used block of the source partition is at the same place of the
// target partition that starts at targetStart.
void expectUsedEqual(const Ref<MemBlockDev>& src, u64 srcStart, const Ref<MemBlockDev>& dst, u64 dstStart,
                     const UnreadableList& used) {
    for (const UnreadableRange& r : used)
        EXPECT_TRUE(sameBlocks(src, srcStart + r.first, dst, dstStart + r.first, r.last - r.first + 1))
            << "blocks " << r.first << ".." << r.last << " of the partition at " << srcStart;
}

}  // namespace

TEST(CopySourceImage, AnswersFromTheImageStreams) {
    HostedVolume v('Q');
    Ref<MemBlockDev> src = sourceDisk();
    writeDiskImage(v, src, "disk.img", true);
    Ref<CopySourceImage> s = imageSource(v, "disk.img");
    EXPECT_EQ(s->sourceKind(), 1u);
    EXPECT_EQ(s->blockSize(), 512u);
    EXPECT_TRUE(s->hasValidMbr());
    EXPECT_EQ(s->diskSignature(), 0x1234ABCDu);
    ASSERT_EQ(s->partitionCount(), 2u);
    EXPECT_EQ(s->partitionOffset(0), P2);  // stream order
    EXPECT_EQ(s->partitionOffset(1), P1);
    EXPECT_EQ(s->partitionOffset(2), 0u);
    EXPECT_TRUE(s->partitionsAligned());
    EXPECT_FALSE(s->canDefrag());
    EXPECT_FALSE(s->medium());
    EXPECT_EQ(s->volumeNumber(), v.number());

    Ref<TList<AreaInfo>> areas = s->analyzeAreas();
    ASSERT_EQ(areas->size(), 3u);
    // ordered by start: boot area, p1 (stream 2), p2 (stream 1)
    EXPECT_EQ(areas->get(0).areaType, AreaInfo::TYPE_BOOT);
    EXPECT_EQ(areas->get(0).tag, 0u);
    EXPECT_EQ(areas->get(1).areaType, AreaInfo::TYPE_PARTITION);
    EXPECT_EQ(areas->get(1).tag, 2u);
    EXPECT_EQ(areas->get(2).tag, 1u);
    // no file system: sizes from the highest block, label RAW
    EXPECT_EQ(areas->get(1).minimumSize, u64(PSIZE));
    EXPECT_EQ(areas->get(1).maximumSize, u64(PSIZE));
    EXPECT_STREQ(areas->get(1).label->cstr(), "RAW");
}

TEST(CopySourceImage, MissingImageAndUnalignedPartitions) {
    HostedVolume v('Q');
    Ref<CopySourceImage> none = imageSource(v, "nothing.img");
    EXPECT_EQ(none->partitionCount(), 0u);
    EXPECT_FALSE(none->hasValidMbr());
    EXPECT_EQ(none->diskSignature(), 0u);
    EXPECT_EQ(none->analyzeAreas()->size(), 0u);
    EXPECT_FALSE(none->partitionsAligned());

    Ref<MemBlockDev> src = patternDisk(4000);
    Ref<ImageFileWriter> img = v.create("odd.img", false);
    ASSERT_TRUE(
        writeStream(img, "p", 63, STREAM_PARTITION, createRangeBlockDev(src, false, 63, 1000), {{0, 9, 0}}, false));
    ASSERT_TRUE(img->writeContainer());
    Ref<CopySourceImage> odd = imageSource(v, "odd.img");
    EXPECT_EQ(odd->partitionCount(), 1u);
    EXPECT_FALSE(odd->hasValidMbr());
    EXPECT_FALSE(odd->partitionsAligned());
}

// A disk image restored to a drive of the same size, compressed or not, with
// and without BriskCopy: the partitions are made anew, every used block lies
// in them, the verify finds no difference and unused blocks stay untouched.
TEST(ImageRestore, WholeDriveRoundTrip) {
    struct Case {
        bool compressed, brisk;
    } cases[] = {{false, false}, {true, true}, {true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compressed * 2 + c.brisk);
        HostedVolume v('Q');
        Ref<MemBlockDev> src = sourceDisk();
        writeDiskImage(v, src, "disk.img", c.compressed);
        Ref<MemBlockDev> dst = filledDisk(DISK, 0xEE);
        Ref<CopyTask> task = createRestoreTask(imageSource(v, "disk.img"), mediaOf({{dst, ALL_ONES64}}),
                                               settingsFor("disk.img", true, c.brisk));
        ASSERT_TRUE(task);
        ASSERT_TRUE(runToEnd(task));
        EXPECT_EQ(task->errorCode(), 0u);
        EXPECT_TRUE(task->copyPassDone());
        EXPECT_TRUE(task->verifyPassDone());
        EXPECT_EQ(task->verifyErrors(), 0u);
        EXPECT_EQ(task->writeErrors(), 0u);

        Ref<Disk> disk = Disk::create(dst, S("t"));
        ASSERT_TRUE(disk);
        ASSERT_EQ(disk->partitionCount(), 2u);
        PartitionEntry e1 = disk->getPartition(0)->entry(), e2 = disk->getPartition(1)->entry();
        EXPECT_EQ(e1.start, P1);
        EXPECT_EQ(e1.bootFlag, 0x80);
        EXPECT_EQ(e1.type, 0x0C);
        EXPECT_EQ(e2.type, 0x83);
        EXPECT_GE(e2.start, e1.start + e1.count);
        EXPECT_GE(e2.count, u32(PSIZE));
        expectUsedEqual(src, P1, dst, e1.start, USED1);
        expectUsedEqual(src, P2, dst, e2.start, USED2);
        // the boot code of the source stays, the gaps of the used areas are not written
        EXPECT_TRUE(sameBlocks(src, 0, dst, 0, 0) && std::memcmp(src->data(), dst->data(), 440) == 0);
        EXPECT_EQ(dst->data()[(u64(e1.start) + 500) * 512], 0xEE);
    }
}

// A partition image restored into a partition of another disk: only the
// first partition stream goes there, at its start; its neighbours stay as
// they were.
TEST(ImageRestore, PartitionTargetLeavesNeighboursAlone) {
    HostedVolume v('Q');
    Ref<MemBlockDev> src = sourceDisk();
    writeDiskImage(v, src, "disk.img", true);
    Ref<MemBlockDev> dst = filledDisk(DISK, 0x5A);
    writeTable(dst, 0, {{0, 0x0C, 1000, 9000}, {0, 0x83, 10000, 9000}});
    std::vector<u8> before(dst->data(), dst->data() + DISK * 512);
    Ref<CopyTask> task =
        createRestoreTask(imageSource(v, "disk.img"), mediaOf({{dst, 10000}}), settingsFor("disk.img", true, false));
    ASSERT_TRUE(runToEnd(task));
    EXPECT_EQ(task->errorCode(), 0u);
    EXPECT_EQ(task->verifyErrors(), 0u);
    // the first stream of kind 2 is p2 (stream 1)
    expectUsedEqual(src, P2, dst, 10000, USED2);
    EXPECT_EQ(std::memcmp(before.data(), dst->data(), 10000 * 512), 0);
    EXPECT_EQ(std::memcmp(before.data() + 19000ull * 512, dst->data() + 19000ull * 512, (DISK - 19000) * 512), 0);
}

// Damaged images fail the restore with the damaged-image code before the
// first write: the target keeps every sector, and nothing is finished.
TEST(ImageRestore, CorruptImagesFailCleanly) {
    enum Damage { TRUNCATED, HEADER, COMPRESSED, PAST_END, COUNT_FIELD, END_HEADER };
    for (Damage d : {TRUNCATED, HEADER, COMPRESSED, PAST_END, COUNT_FIELD, END_HEADER}) {
        SCOPED_TRACE(int(d));
        HostedVolume v('Q');
        Ref<MemBlockDev> src = sourceDisk();
        Ref<ImageFileWriter> img = v.create("p.img", d == COMPRESSED);
        ASSERT_TRUE(img);
        // PAST_END records a highest block below the blocks the list holds
        ASSERT_TRUE(writeStream(img, "p", P1, STREAM_PARTITION, createRangeBlockDev(src, false, P1, PSIZE), USED1,
                                d == COMPRESSED, d == PAST_END ? 2000 : ALL_ONES64));
        ASSERT_TRUE(img->writeContainer());
        img = nullptr;
        std::string path = v.file("p.img", "p");
        std::string bytes = testsupport::readFile(path);
        ASSERT_GT(bytes.size(), 4096u);
        if (d == TRUNCATED) bytes.resize(bytes.size() / 2);
        if (d == HEADER) bytes[0] ^= 0x5A;
        // zlib data garbled in the last entry, past what the first buffers take
        if (d == COMPRESSED)
            for (size_t i = bytes.rfind("CBLOCK1.0.00") + 200; i < bytes.rfind("CBLOCK1.0.00") + 400; ++i)
                bytes[i] = char(i * 31);
        // the first run's block count, and its first block made the end mark
        if (d == COUNT_FIELD)
            for (size_t i = 22; i < 26; ++i) bytes[i] = char(0x7F);
        if (d == END_HEADER)
            for (size_t i = 12; i < 20; ++i) bytes[i] = char(0xFF);
        ASSERT_TRUE(testsupport::writeFile(path, bytes));

        Ref<MemBlockDev> dst = filledDisk(DISK, 0x5A);
        writeTable(dst, 0, {{0, 0x0C, 1000, 9000}, {0, 0x83, 10000, 9000}});
        std::vector<u8> before(dst->data(), dst->data() + DISK * 512);
        Ref<CopyTask> task = createRestoreTask(imageSource(v, "p.img"), mediaOf({{dst, 1000}}),
                                               settingsFor("p.img", true, d == COMPRESSED));
        ASSERT_TRUE(runToEnd(task));
        EXPECT_EQ(task->errorCode(), CopyTask::ERROR_IMAGE_DAMAGED);
        EXPECT_FALSE(task->copyPassDone());
        EXPECT_FALSE(task->verifyPassDone());
        // damage in the structure and garbled zlib data alike are found before the first write
        EXPECT_EQ(std::memcmp(before.data(), dst->data(), DISK * 512), 0);
    }
}

namespace {

// Rewrites the container of image after change has edited it.
void editContainer(const HostedVolume& v, const char* image, const std::function<void(ImageContainer&)>& change) {
    std::string path = v.file(image, image);
    std::string bytes = testsupport::readFile(path);
    Ref<ImageContainer> c = ImageContainer::create();
    ASSERT_TRUE(c->read(MemInStream::create(bytes.data(), u32(bytes.size()))));
    change(*c);
    Ref<MemOutStream> out = MemOutStream::create(0x10000);
    ASSERT_TRUE(c->write(out));
    ASSERT_TRUE(testsupport::writeFile(path, std::string(reinterpret_cast<const char*>(out->data()), out->position())));
}

Ref<StreamDescriptor> streamNamed(ImageContainer& c, const char* name) {
    for (u32 i = 0; i < c.streamCount(); ++i)
        if (c.streamAt(i)->name->equalsExact(name)) return c.streamAt(i);
    return nullptr;
}

}  // namespace

// Every field that ties the image together, damaged one at a time in a disk
// image: the restore onto a whole drive fails with the damaged-image (or the
// incomplete-image) code before it writes a single sector.
TEST(ImageRestore, DamagedFieldsAreFoundBeforeAnyWrite) {
    struct Case {
        const char* what;
        u32 code;
        std::function<void(ImageContainer&)> container;  // or null
        std::function<void(std::string&)> p1Data;        // or null
    };
    auto field = [](const char* stream, std::function<void(StreamDescriptor&)> f) {
        return [stream, f](ImageContainer& c) {
            Ref<StreamDescriptor> d = streamNamed(c, stream);
            if (d) f(*d);
        };
    };
    const u32 DAMAGED = CopyTask::ERROR_IMAGE_DAMAGED;
    const Case cases[] = {
        {"sector size 0", DAMAGED, [](ImageContainer& c) { c.sourceSectorSize = 0; }, nullptr},
        {"sector size 520", DAMAGED, [](ImageContainer& c) { c.sourceSectorSize = 520; }, nullptr},
        {"stream marked incomplete", CopyTask::ERROR_IMAGE_INCOMPLETE,
         field("p2", [](StreamDescriptor& d) { d.incomplete = 1; }), nullptr},
        {"highest block below the runs", DAMAGED, field("p1", [](StreamDescriptor& d) { d.highestBlock = 4000; }),
         nullptr},
        {"highest block all ones", DAMAGED, field("p1", [](StreamDescriptor& d) { d.highestBlock = ALL_ONES64; }),
         nullptr},
        {"highest block past the partition", DAMAGED, field("p1", [](StreamDescriptor& d) { d.highestBlock = PSIZE; }),
         nullptr},
        {"block count one more", DAMAGED, field("p1", [](StreamDescriptor& d) { d.blockCount += 1; }), nullptr},
        {"block count one less", DAMAGED, field("p2", [](StreamDescriptor& d) { d.blockCount -= 1; }), nullptr},
        {"block count past the highest block", DAMAGED,
         field("p1", [](StreamDescriptor& d) { d.blockCount = d.highestBlock + 2; }), nullptr},
        {"length short", DAMAGED, field("p1", [](StreamDescriptor& d) { d.length -= 1; }), nullptr},
        {"length long", DAMAGED, field("p1", [](StreamDescriptor& d) { d.length += 512; }), nullptr},
        {"start outside the table", DAMAGED, field("p2", [](StreamDescriptor& d) { d.start = P2 + 8; }), nullptr},
        {"partitions overlap", DAMAGED, field("p2", [](StreamDescriptor& d) { d.start = P1 + 100; }), nullptr},
        {"stream name unsafe", DAMAGED, field("p2", [](StreamDescriptor& d) { d.name = S("../p2"); }), nullptr},
        {"run header's first block", DAMAGED, nullptr, [](std::string& b) { b[12] ^= 0x01; }},
        {"group count grown", DAMAGED, nullptr,
         [](std::string& b) { putLE32(b.data() + 22, getLE32(b.data() + 22) + 1); }},
        {"end header cut off", DAMAGED, nullptr, [](std::string& b) { b.resize(b.size() - 22); }},
        {"a run's sectors cut short", DAMAGED, nullptr,
         [](std::string& b) { b.resize(b.find("BLOCKS0.0.01", 1) + 22 + 10 * (4 + 0x10000) + 30000); }},
        {"a run past the highest block", DAMAGED, nullptr,
         [](std::string& b) {
             // the second run's header moved beyond the partition
             size_t second = b.find("BLOCKS0.0.01", 1);
             u8 h[22];
             makeRawHeader(h, PSIZE + 5);
             b.replace(second, 22, reinterpret_cast<const char*>(h), 22);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostedVolume v('Q');
        Ref<MemBlockDev> src = sourceDisk();
        writeDiskImage(v, src, "d.img", false);
        if (c.container) editContainer(v, "d.img", c.container);
        if (c.p1Data) {
            std::string path = v.file("d.img", "p1");
            std::string bytes = testsupport::readFile(path);
            c.p1Data(bytes);
            ASSERT_TRUE(testsupport::writeFile(path, bytes));
        }
        Ref<MemBlockDev> dst = filledDisk(DISK, 0x5A);
        writeTable(dst, 0, {{0, 0x83, 2048, 4096}});
        std::vector<u8> before(dst->data(), dst->data() + DISK * 512);
        Ref<CopyTask> task =
            createRestoreTask(imageSource(v, "d.img"), mediaOf({{dst, ALL_ONES64}}), settingsFor("d.img", true, false));
        ASSERT_TRUE(task);
        // a refusal at set-up is a task that never runs
        if (task->errorCode() == 0) { ASSERT_TRUE(runToEnd(task)); }
        EXPECT_EQ(task->errorCode(), c.code);
        EXPECT_FALSE(task->copyPassDone());
        EXPECT_EQ(task->sectorsWritten(0), 0u);
        EXPECT_EQ(std::memcmp(before.data(), dst->data(), DISK * 512), 0);
    }
}

// A drive too small for every partition of the image takes none of them: the
// restore fails for it before the first write, and never passes off a part of
// the image as the whole.
TEST(ImageRestore, ATargetTooSmallForTheImageIsNotWritten) {
    HostedVolume v('Q');
    Ref<MemBlockDev> src = sourceDisk();
    writeDiskImage(v, src, "d.img", false);
    for (u64 blocks : {u64(P2 + 100), u64(P1 + 50)}) {
        SCOPED_TRACE(blocks);
        Ref<MemBlockDev> dst = filledDisk(blocks, 0x5A);
        writeTable(dst, 0, {{0, 0x83, 2048, 100}});
        std::vector<u8> before(dst->data(), dst->data() + blocks * 512);
        Ref<CopyTask> task = createRestoreTask(imageSource(v, "d.img"), mediaOf({{dst, ALL_ONES64}}),
                                               settingsFor("d.img", false, false));
        ASSERT_TRUE(task);
        ASSERT_TRUE(runToEnd(task));
        EXPECT_EQ(task->errorCode(), CopyTask::ERROR_TARGET_UNUSABLE);
        EXPECT_FALSE(task->copyPassDone());
        EXPECT_EQ(task->sectorsWritten(0), 0u);
        EXPECT_EQ(std::memcmp(before.data(), dst->data(), blocks * 512), 0);
    }
}

// A restore into free space writes only into the room up to the next
// partition, and the partition it enters there spans that room.
TEST(ImageRestore, FreeSpaceTargetIsBoundedByTheRoom) {
    HostedVolume v('Q');
    Ref<MemBlockDev> src = sourceDisk();
    Ref<ImageFileWriter> img = v.create("p.img", false);
    ASSERT_TRUE(
        writeStream(img, "p", P1, STREAM_PARTITION, createRangeBlockDev(src, false, P1, PSIZE), {{0, 3999, 0}}, false));
    ASSERT_TRUE(img->writeContainer());
    img = nullptr;
    struct Case {
        u64 room;
        bool fits;
    } cases[] = {{6000, true}, {3000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        Ref<MemBlockDev> dst = filledDisk(DISK, 0x5A);
        // free space from 2048 up to the partition at 2048 + room
        writeTable(dst, 0, {{0x80, 0x83, u32(2048 + c.room), 1000}});
        std::vector<u8> before(dst->data(), dst->data() + DISK * 512);
        Ref<CopyTask> task =
            createRestoreTask(imageSource(v, "p.img"), mediaOf({{dst, 2048}}), settingsFor("p.img", false, false));
        ASSERT_TRUE(runToEnd(task));
        u64 end = 2048 + c.room;
        EXPECT_EQ(std::memcmp(before.data() + end * 512, dst->data() + end * 512, (DISK - end) * 512), 0);
        if (!c.fits) {
            EXPECT_EQ(task->errorCode(), CopyTask::ERROR_TARGET_UNUSABLE);
            EXPECT_EQ(std::memcmp(before.data(), dst->data(), DISK * 512), 0);
            continue;
        }
        EXPECT_EQ(task->errorCode(), 0u);
        EXPECT_TRUE(sameBlocks(src, P1, dst, 2048, 4000));
        PartitionEntry e = PartitionEntry::read(dst->data(), 1);
        EXPECT_EQ(e.type, 7);
        EXPECT_EQ(e.start, 2048u);
        EXPECT_EQ(e.count, u32(c.room));
        EXPECT_EQ(e.bootFlag, 0);  // the disk has an active partition already
        // cylinder 2, head 0, sector 33
        EXPECT_EQ(e.chsStart[0], 0);
        EXPECT_EQ(e.chsStart[1], 33);
        EXPECT_EQ(e.chsStart[2], 2);
    }
}

// A partition image onto an empty drive: the partition is created, and the
// blank block 0 gets our boot code and the signature.
TEST(ImageRestore, BlankDriveGetsTheBootLoader) {
    HostedVolume v('Q');
    Ref<MemBlockDev> src = sourceDisk();
    Ref<ImageFileWriter> img = v.create("p.img", true);
    ASSERT_TRUE(writeStream(img, "p", P1, STREAM_PARTITION, createRangeBlockDev(src, false, P1, PSIZE), USED1, true));
    ASSERT_TRUE(img->writeContainer());
    img = nullptr;
    Ref<EmbFile> loader = EmbFile::open("__bootload.mbr.13.com");
    ASSERT_TRUE(loader);
    ASSERT_GE(loader->size(), 440u);
    std::vector<u8> code(440);
    loader->read(code.data(), 440);
    EXPECT_EQ(code[0], 0xFA);  // our loader starts by disabling interrupts

    Ref<MemBlockDev> dst = MemBlockDev::create(DISK);
    Ref<CopyTask> task =
        createRestoreTask(imageSource(v, "p.img"), mediaOf({{dst, ALL_ONES64}}), settingsFor("p.img", true, true));
    ASSERT_TRUE(runToEnd(task));
    EXPECT_EQ(task->errorCode(), 0u);
    EXPECT_EQ(std::memcmp(dst->data(), code.data(), 440), 0);
    EXPECT_EQ(dst->data()[510], 0x55);
    EXPECT_EQ(dst->data()[511], 0xAA);
    Ref<Disk> disk = Disk::create(dst, S("t"));
    ASSERT_TRUE(disk && disk->partitionCount() == 1);
    PartitionEntry e = disk->getPartition(0)->entry();
    expectUsedEqual(src, P1, dst, e.start, USED1);
}

// A raw image gives back every sector.
TEST(ImageRestore, RawImageRestoresEverySector) {
    HostedVolume v('Q');
    Ref<MemBlockDev> src = sourceDisk();
    Ref<ImageFileWriter> img = v.create("raw.img", false);
    ASSERT_TRUE(writeRawStream(img, "data", src));
    ASSERT_TRUE(img->writeContainer());
    img = nullptr;
    Ref<MemBlockDev> dst = filledDisk(DISK, 0xEE);
    Ref<CopyTask> task =
        createRestoreTask(imageSource(v, "raw.img"), mediaOf({{dst, ALL_ONES64}}), settingsFor("raw.img", true, true));
    ASSERT_TRUE(runToEnd(task));
    EXPECT_EQ(task->errorCode(), 0u);
    EXPECT_EQ(task->verifyErrors(), 0u);
    EXPECT_TRUE(sameBlocks(src, 0, dst, 0, DISK));

    // cut short, it fails before the first write
    std::string path = v.file("raw.img", "data");
    std::string bytes = testsupport::readFile(path);
    ASSERT_EQ(bytes.size(), DISK * 512);
    bytes.resize(bytes.size() - 1000);
    ASSERT_TRUE(testsupport::writeFile(path, bytes));
    Ref<MemBlockDev> dst2 = filledDisk(DISK, 0xEE);
    task = createRestoreTask(imageSource(v, "raw.img"), mediaOf({{dst2, ALL_ONES64}}),
                             settingsFor("raw.img", true, false));
    ASSERT_TRUE(runToEnd(task));
    EXPECT_NE(task->errorCode(), 0u);
    EXPECT_FALSE(task->copyPassDone());
    EXPECT_EQ(task->sectorsWritten(0), 0u);
}

// Set-up refusals: no memory, a block size other than the image's, a source
// that is no image.
TEST(ImageRestore, SetUpRefusals) {
    HostedVolume v('Q');
    Ref<MemBlockDev> src = sourceDisk();
    writeDiskImage(v, src, "disk.img", false);
    Ref<RestoreSettings> st = settingsFor("disk.img", false, false);

    Ref<MemBlockDev> big = MemBlockDev::create(DISK / 8, 4096);
    Ref<CopyTask> t = createRestoreTask(imageSource(v, "disk.img"), mediaOf({{big, ALL_ONES64}}), st);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->errorCode(), CopyTask::ERROR_RESTORE_SETUP);

    Ref<MemBlockDev> dst = MemBlockDev::create(DISK);
    u64 cap = PMem::grantCap();
    PMem::setGrantCap(0);
    t = createRestoreTask(imageSource(v, "disk.img"), mediaOf({{dst, ALL_ONES64}}), st);
    PMem::setGrantCap(cap);
    EXPECT_EQ(t->errorCode(), CopyTask::ERROR_RESTORE_SETUP);

    t = createRestoreTask(imageSource(v, "absent.img"), mediaOf({{dst, ALL_ONES64}}),
                          settingsFor("absent.img", false, false));
    EXPECT_EQ(t->errorCode(), CopyTask::ERROR_RESTORE_SETUP);

    EXPECT_FALSE(createRestoreTask(CopySourceDevice::create(Ref<Medium>(new Medium(dst, ALL_ONES64, S("d")))),
                                   mediaOf({{dst, ALL_ONES64}}), st));
}

// Little granted memory: the windows of two targets still lie apart, so both
// get the same, right data.
TEST(ImageRestore, TwoTargetsWithLittleMemory) {
    HostedVolume v('Q');
    Ref<MemBlockDev> src = sourceDisk();
    writeDiskImage(v, src, "disk.img", true);
    Ref<MemBlockDev> a = MemBlockDev::create(DISK), b = MemBlockDev::create(DISK);
    u64 cap = PMem::grantCap();
    PMem::setGrantCap(0x8000);
    Ref<RestoreSettings> st = settingsFor("disk.img", true, true);
    st->setCacheSize(0x100000);
    Ref<CopyTask> task = createRestoreTask(imageSource(v, "disk.img"), mediaOf({{a, ALL_ONES64}, {b, ALL_ONES64}}), st);
    PMem::setGrantCap(cap);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_EQ(task->errorCode(), 0u);
    EXPECT_EQ(task->verifyErrors(), 0u);
    for (const Ref<MemBlockDev>& d : {a, b}) {
        Ref<Disk> disk = Disk::create(d, S("t"));
        ASSERT_TRUE(disk && disk->partitionCount() == 2);
        expectUsedEqual(src, P1, d, disk->getPartition(0)->entry().start, USED1);
        expectUsedEqual(src, P2, d, disk->getPartition(1)->entry().start, USED2);
    }
}

// A compressed image of many entries, restored through small buffers (an
// entry spans several) with its entries inflated one by one and on several
// threads: the same bytes on every target, equal to the source's used blocks.
TEST(ImageRestore, InflateThreadsRestoreTheSameBytes) {
    HostedVolume v('Q');
    Ref<MemBlockDev> src = sourceDisk();
    writeDiskImage(v, src, "disk.img", true);
    std::vector<Ref<MemBlockDev>> targets;
    for (u32 threads : {1u, 4u, 0u}) {
        SCOPED_TRACE(threads);
        Ref<MemBlockDev> dst = filledDisk(DISK, 0xEE);
        Ref<RestoreSettings> st = settingsFor("disk.img", true, threads != 4);
        st->setInflateThreads(threads);
        st->setCacheSize(0x10000);
        Ref<CopyTask> task = createRestoreTask(imageSource(v, "disk.img"), mediaOf({{dst, ALL_ONES64}}), st);
        ASSERT_TRUE(runToEnd(task));
        EXPECT_EQ(task->errorCode(), 0u);
        EXPECT_EQ(task->verifyErrors(), 0u);
        Ref<Disk> disk = Disk::create(dst, S("t"));
        ASSERT_TRUE(disk && disk->partitionCount() == 2);
        expectUsedEqual(src, P1, dst, disk->getPartition(0)->entry().start, USED1);
        expectUsedEqual(src, P2, dst, disk->getPartition(1)->entry().start, USED2);
        targets.push_back(dst);
    }
    for (size_t i = 1; i < targets.size(); ++i) EXPECT_TRUE(sameBlocks(targets[0], 0, targets[i], 0, DISK)) << i;
}

// Damaged compressed data, a chunk cut short, an entry announcing more blocks
// than it holds and blocks past the stream's highest fail with 0x80001003
// whether the entries inflate one by one or on several threads, and nothing
// outside the target partition changes.
TEST(ImageRestore, DamagedCompressedEntriesFailOnEveryPath) {
    enum Damage { DATA, CUT_CHUNK, COUNT, PAST_END };
    for (u32 threads : {1u, 4u}) {
        for (Damage d : {DATA, CUT_CHUNK, COUNT, PAST_END}) {
            SCOPED_TRACE(int(d) * 10 + threads);
            HostedVolume v('Q');
            Ref<MemBlockDev> src = sourceDisk();
            Ref<ImageFileWriter> img = v.create("p.img", true);
            ASSERT_TRUE(img);
            ASSERT_TRUE(writeStream(img, "p", P1, STREAM_PARTITION, createRangeBlockDev(src, false, P1, PSIZE), USED1,
                                    true, d == PAST_END ? 2000 : ALL_ONES64));
            ASSERT_TRUE(img->writeContainer());
            img = nullptr;
            std::string path = v.file("p.img", "p");
            std::string bytes = testsupport::readFile(path);
            ASSERT_EQ(bytes.substr(0, 12), "CBLOCK1.0.00");
            // the fifth entry's zlib bytes garbled, so that some blocks went out before
            size_t fifth = 0;
            for (int k = 0; k < 5; ++k) fifth = bytes.find("CBLOCK1.0.00", fifth + 1);
            ASSERT_NE(fifth, std::string::npos);
            if (d == DATA)
                for (size_t i = fifth + 40; i < fifth + 240; ++i) bytes[i] = char(i * 31);
            if (d == CUT_CHUNK) bytes.resize(fifth + 34 + getLE32(bytes.data() + fifth + 30) / 2);
            if (d == COUNT) putLE32(bytes.data() + fifth + 22, 129);
            ASSERT_TRUE(testsupport::writeFile(path, bytes));

            Ref<MemBlockDev> dst = filledDisk(DISK, 0x5A);
            writeTable(dst, 0, {{0, 0x0C, 1000, 9000}, {0, 0x83, 10000, 9000}});
            std::vector<u8> before(dst->data(), dst->data() + DISK * 512);
            Ref<RestoreSettings> st = settingsFor("p.img", true, true);
            st->setInflateThreads(threads);
            Ref<CopyTask> task = createRestoreTask(imageSource(v, "p.img"), mediaOf({{dst, 1000}}), st);
            ASSERT_TRUE(runToEnd(task));
            EXPECT_EQ(task->errorCode(), CopyTask::ERROR_IMAGE_DAMAGED);
            EXPECT_FALSE(task->copyPassDone());
            if (d != DATA) { EXPECT_EQ(std::memcmp(before.data(), dst->data(), DISK * 512), 0); }
            EXPECT_EQ(std::memcmp(before.data(), dst->data(), 1000 * 512), 0);
            EXPECT_EQ(std::memcmp(before.data() + 10000ull * 512, dst->data() + 10000ull * 512, (DISK - 10000) * 512),
                      0);
        }
    }
}

// Aborted while entries are with the inflating threads and a buffer is being
// filled, the restore ends at once and writes nothing more.
TEST(ImageRestore, AbortWhileInflatingEnds) {
    HostedVolume v('Q');
    Ref<MemBlockDev> src = sourceDisk();
    writeDiskImage(v, src, "disk.img", true);
    Ref<MemBlockDev> mem = filledDisk(DISK, 0xEE);
    Ref<FaultBlockDev> slow = FaultBlockDev::create(mem);
    slow->setDelay(20);
    Ref<RestoreSettings> st = settingsFor("disk.img", false, true);
    st->setInflateThreads(4);
    st->setCacheSize(0x10000);
    Ref<CopyTask> task = createRestoreTask(imageSource(v, "disk.img"), mediaOf({{slow, ALL_ONES64}}), st);
    ASSERT_TRUE(task);
    task->start();
    EXPECT_TRUE(testsupport::waitUntil([&] { return task->sectorsCopied() > 0; }));
    Ref<Thd> stopper = Thd::create([task] {
        task->pause();
        task->abort();
    });
    ASSERT_TRUE(stopper);
    ASSERT_TRUE(stopper->join(testsupport::HANG_MS)) << "the abort hangs";
    EXPECT_TRUE(task->isFinished());
    EXPECT_FALSE(task->copyPassDone());
    u64 calls = slow->writeCalls();
    Thd::sleep(100);
    EXPECT_EQ(slow->writeCalls(), calls);
    EXPECT_LT(task->sectorsCopied(), u64(P1 + 2292 + 921));
}

TEST(TableCleanUp, KeepsRestoredEntriesAndUnlinksLogicals) {
    Ref<MemBlockDev> d = MemBlockDev::create(4000);
    // primaries at 100, 200, 300 and an extended partition at 1000 with logicals
    // at 1001, 1101 and 1201 (records at 1000, 1100, 1200)
    writeTable(d, 0, {{0, 0x83, 100, 50}, {0, 0x0F, 1000, 2000}, {0, 0x83, 200, 50}, {0, 0x07, 300, 50}});
    for (u32 k = 0; k < 3; ++k) {
        u32 at = 1000 + 100 * k;
        std::vector<Entry> e{{0, 0x83, 1, 50}};
        if (k < 2) e.push_back({0, 0x05, 100 * (k + 1), 100});
        writeTable(d, at, e, false);
    }
    std::vector<u8> block(d->data(), d->data() + 512);
    cleanPartitionTable({200, 1101}, block.data() + PartitionEntry::TABLE_OFFSET, d);
    PartitionEntry e0 = PartitionEntry::read(block.data(), 0);
    PartitionEntry e1 = PartitionEntry::read(block.data(), 1);
    PartitionEntry e2 = PartitionEntry::read(block.data(), 2);
    EXPECT_EQ(e0.type, 0x0F);
    EXPECT_EQ(e1.start, 200u);
    EXPECT_EQ(e2.type, 0);
    // the head record lost its logical entry and links to the kept record
    PartitionEntry head = PartitionEntry::read(d->data() + 1000 * 512, 0);
    PartitionEntry link = PartitionEntry::read(d->data() + 1000 * 512, 1);
    EXPECT_EQ(head.type, 0);
    EXPECT_EQ(link.start, 100u);
    PartitionEntry last = PartitionEntry::read(d->data() + 1100 * 512, 1);
    EXPECT_EQ(last.type, 0);

    // a chain that links back to itself ends, and with nothing kept the extended entry goes
    writeTable(d, 1000, {{0, 0x83, 1, 50}, {0, 0x05, 0, 100}}, false);
    std::vector<u8> again(512, 0);
    Entry ext{0, 0x05, 1000, 2000};
    PartitionEntry pe;
    pe.type = ext.type;
    pe.start = ext.start;
    pe.count = ext.count;
    pe.write(again.data(), 0);
    cleanPartitionTable({}, again.data() + PartitionEntry::TABLE_OFFSET, d);
    EXPECT_TRUE(PartitionEntry::read(again.data(), 0).isEmpty());
}

TEST(ImagingCopyTask, AnalyzesImagesOnly) {
    HostedVolume v('Q');
    writeDiskImage(v, sourceDisk(), "disk.img", false);
    Ref<TList<AreaInfo>> areas = ImagingCopyTask::analyzeAreasW32(v.number(), S("disk.img"));
    ASSERT_TRUE(areas);
    EXPECT_EQ(areas->size(), 3u);
    EXPECT_FALSE(ImagingCopyTask::analyzeAreasW32(v.number(), S("other.img")));
    // a medium holding no file system has no images
    Ref<MemBlockDev> blank = MemBlockDev::create(4096);
    EXPECT_FALSE(ImagingCopyTask::analyzeAreas(Ref<Medium>(new Medium(blank, ALL_ONES64, S("b"))), S("disk.img")));
}
