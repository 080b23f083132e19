/*
 * Builds what restore tests need in memory and in a temporary folder: disks with known contents,
 * partition tables, images with block list or raw streams, and target lists. A test typically maps
 * a HostedVolume, creates an image on it, writes streams from a memory disk, runs a restore task
 * with runToEnd() and compares disks with sameBlocks(). Disk offsets are computed with 512-byte
 * blocks throughout.
 */
#pragma once
#include <string>
#include <vector>
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/blocklist/BlockListSource.h"
#include "copycore/image/ImageFolder.h"
#include "copycore/restore/ImageRestoreTask.h"
#include "copycore/transfer/StreamJobs.h"
#include "platform/ondisk/PartitionEntry.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "platform/system/Thd.h"
#include "platform/winbridge/W32FileSys.h"
#include "tests/support/TestSupport.h"

namespace restorefx {

inline Ref<String> S(const char* s) { return String::create(s); }

// The block number's high part is added because 256 * 7 is a multiple of 256: without it, blocks 0
// and 256 would be identical. With it their first bytes are 0 and 1.
inline u8 pattern(u64 block, u32 k) { return u8(block * 7 + k * 13 + (block >> 8)); }

// A disk whose every block holds its own pattern.
inline Ref<MemBlockDev> patternDisk(u64 blocks) {
    Ref<MemBlockDev> d = MemBlockDev::create(blocks);
    for (u64 i = 0; i < blocks; ++i)
        for (u32 k = 0; k < 512; ++k) d->data()[i * 512 + k] = pattern(i, k);
    return d;
}

inline Ref<MemBlockDev> filledDisk(u64 blocks, u8 value) {
    Ref<MemBlockDev> d = MemBlockDev::create(blocks);
    Mem::fill(d->data(), blocks * 512, value);
    return d;
}

// The values go into the table unconverted, so for an extended record the caller gives starts
// relative to whatever base that record's slot uses.
struct Entry {
    u8 boot;
    u8 type;
    u32 start, count;
};

// A master boot record in block 0 (or an extended record at sector).
inline void writeTable(const Ref<MemBlockDev>& d, u64 sector, const std::vector<Entry>& entries, bool code = true) {
    u8* b = d->data() + sector * 512;
    // Clearing the block first leaves the slots without an entry empty.
    Mem::fill(b, 512, 0);
    if (code)
        for (u32 i = 0; i < 440; ++i) b[i] = u8(0x90 + i);
    putLE32(b + PartitionEntry::DISK_SIGNATURE_OFFSET, 0x1234ABCD);
    // A table has four slots; further entries are ignored.
    for (size_t i = 0; i < entries.size() && i < 4; ++i) {
        PartitionEntry e;
        e.bootFlag = entries[i].boot;
        e.type = entries[i].type;
        e.start = entries[i].start;
        e.count = entries[i].count;
        e.write(b, u32(i));
    }
    PartitionEntry::putSignature(b);
}

// One stream of an image: the blocks of volume that areas give (numbers
// relative to the volume) as a block list, written as a backup writes it.
inline bool writeStreamOf(const Ref<ImageFileWriter>& image, const std::string& name, u64 start, StreamKind kind,
                          const Ref<BlockDev>& volume, const Ref<AreaEnumerator>& areas, bool compressed,
                          u64 highestOverride = ALL_ONES64) {
    // Copies through one buffer with a read job and a write job in strict turns: each is waited
    // for before the other touches the buffer.
    Ref<ImageStreamWriter> w = image->createStreamWriter(String::create(name.c_str()), start, kind);
    Ref<PMem> mem = PMem::create(256 * 512);
    if (!w || !mem || !volume->attachSharedBuffer(mem)) return false;
    Ref<BlockListSource> src = createBlockListWriter(volume, areas, 0, mem, 0, compressed, nullptr);
    if (!src) return false;
    Ref<MemOutStream> buf = MemOutStream::create(0x20000);
    Ref<ReadJob> read = ReadJob::create(src);
    read->setBuffer(buf);
    Ref<WriteJob> write = WriteJob::create(w);
    for (;;) {
        buf->rewind();
        read->run();
        read->waitDone();
        write->data = buf->data();
        write->length = read->filled;
        // The job is reused, so its progress must go back to zero for each round.
        write->written = 0;
        write->run();
        write->waitDone();
        if (write->failed) return false;
        // An empty read marks the end of the source. It is tested after the write, so the last
        // round passes a length of zero to the write job.
        if (read->filled == 0) break;
    }
    // The source knows its totals only after the loop. A failed write returns earlier, which
    // leaves the stream without its complete mark.
    w->setBlockCount(src->blocksRead());
    // ALL_ONES64 stands for no override; another value lets a test record a highest block that
    // differs from what was read.
    w->setHighestBlock(highestOverride != ALL_ONES64 ? highestOverride : src->highestBlockRead());
    w->markComplete();
    volume->attachSharedBuffer(nullptr);
    return true;
}

// Takes the blocks to store as a list of ranges instead of an enumerator.
inline bool writeStream(const Ref<ImageFileWriter>& image, const char* name, u64 start, StreamKind kind,
                        const Ref<BlockDev>& volume, const UnreadableList& used, bool compressed,
                        u64 highestOverride = ALL_ONES64) {
    return writeStreamOf(image, name, start, kind, volume, ListAreaEnumerator::create(used), compressed,
                         highestOverride);
}

// A raw stream: the plain sectors of volume.
inline bool writeRawStream(const Ref<ImageFileWriter>& image, const char* name, const Ref<MemBlockDev>& volume) {
    Ref<OutFilter> out = image->createDataFile(S(name));
    if (!out) return false;
    u64 bytes = volume->blockCount() * 512;
    for (u64 done = 0; done < bytes;) {
        // Pieces of at most 64 KiB: a disk of 200 blocks has 102400 bytes and goes out as 65536
        // and then 36864.
        u32 n = u32(bytes - done < 0x10000 ? bytes - done : 0x10000);
        if (out->write(volume->data() + done, n) != n) return false;
        done += n;
    }
    // The reference to the data file is dropped before the stream is entered in the image.
    out = nullptr;
    // The highest block is the count minus one, so the volume must have at least one block.
    image->finishStream(S(name), 0, STREAM_RAW, bytes, volume->blockCount(), volume->blockCount() - 1, true,
                        TaggedList::create());
    return true;
}

// A folder mapped as a hosted volume letter for the test's lifetime.
struct HostedVolume {
    // Declared first, so the folder exists before the constructor maps it; the destructor unmaps
    // the letter before the folder object goes.
    testsupport::TempDir dir;
    char letter;
    explicit HostedVolume(char l) : letter(l) { W32FileSys::mapVolume(l, dir.path()); }
    ~HostedVolume() { W32FileSys::mapVolume(letter, ""); }
    // Counts from A as 0, so C gives 2; the letter must be upper case.
    u32 number() const { return u32(letter - 'A'); }
    Ref<FileAccessorFactory> accessor() const { return FileAccessorFactory::createW32(W32FileSys::create(), number()); }
    Ref<ImageFileWriter> create(const char* name, bool compressed) const {
        return ImageFileWriter::create(accessor(), S("Duplora Images"), S(name), compressed, 512);
    }
    std::string file(const char* image, const char* name) const {
        return dir.path() + "/Duplora Images/" + image + "/" + name;
    }
};

inline Ref<TList<Ref<Medium>>> mediaOf(const std::vector<std::pair<Ref<BlockDev>, u64>>& list) {
    Ref<TList<Ref<Medium>>> l = TList<Ref<Medium>>::create();
    for (auto& e : list) l->add(Ref<Medium>(new Medium(e.first, e.second, S("target"))));
    return l;
}

// Runs the task to its end; false when it never finishes.
inline bool runToEnd(const Ref<CopyTask>& task) {
    task->start();
    // After a timeout the task may still be running, so the caller must not assume its disks are
    // idle.
    return testsupport::waitUntil([&] { return task->isFinished(); }, testsupport::TASK_HANG_MS);
}

// Starts and count are in blocks, and both ranges must lie within their disks, as nothing here
// checks them.
inline bool sameBlocks(const Ref<MemBlockDev>& a, u64 aStart, const Ref<MemBlockDev>& b, u64 bStart, u64 count) {
    return std::memcmp(a->data() + aStart * 512, b->data() + bStart * 512, count * 512) == 0;
}

}  // namespace restorefx
