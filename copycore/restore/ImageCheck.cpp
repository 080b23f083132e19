#include "ImageCheck.h"
#include "CopySourceImageImpl.h"
#include "StreamBlocks.h"
#include "copycore/blocklist/BlockListFormat.h"
#include "copycore/blocklist/BlockListScan.h"
#include "copycore/log/Logger.h"
#include "copycore/source/MbrInfo.h"
#include "platform/system/Mem.h"
#include "platform/ondisk/PartitionEntry.h"

namespace {

ImageFault damaged(const char* why, u32 stream) {
    logAt(LOG_ERROR)->str("Damaged image: ").str(why).str(" (stream ").hex().num(stream).str(")").endl();
    return ImageFault::DAMAGED;
}

// The stream's sectors [start, start + highest] as the image's own table
// must hold them: a primary partition inside the entry that starts there, a
// logical one inside the extended container.
bool fitsTable(const Ref<MbrInfo>& mbr, u64 start, u64 highest) {
    u64 end = start + highest;
    for (const MbrInfo::Entry& bytes : mbr->entries()) {
        PartitionEntry e = PartitionEntry::fromBytes(bytes.data());
        u64 s = e.start, c = e.count;
        if (c == 0) continue;
        if (!e.isExtended() && s == start) return end < s + c;
        if (e.isExtended() && start > s && end < s + c) return true;
    }
    return false;
}

// Data shorter than this is read through: the next header is as near as a
// read at another place costs, and what is read stays cached for the restore.
constexpr u64 PASS_OVER_BYTES = 0x100000;

bool compressedList(const Ref<ImageStreamReader>& s) {
    Ref<MemInStream> data;
    s->getData(&data, ALL_ONES32);
    bool compressed = data && data->remaining() >= BLOCKLIST_MAGIC_BYTES &&
                      Mem::compare(data->current(), COMPRESSED_MAGIC, BLOCKLIST_MAGIC_BYTES) == 0;
    s->consume(0);
    return compressed;
}

// The walk reads the list's headers and counts, and every compressed entry,
// which goes to the inflate queue so that its zlib check value is verified
// before anything is written. Long stretches of a raw run's sectors, and a
// raw stream's sectors, are passed over unread (their files must still hold
// them): raw data carries no check value, so the restore is the one pass that
// reads them.
ImageFault scanStream(const Ref<ImageStreamReader>& s, u32 index, u32 blockSize, const Ref<InflateQueue>& inflater,
                      const std::function<bool()>& stop) {
    if (s->isRaw()) {
        if (s->highestBlock() >= ALL_ONES64 / blockSize) return damaged("Raw data of another size", index);
        u64 want = (s->highestBlock() + 1) * blockSize;
        if (s->skip(want) != want || s->skip(1) != 0) return damaged("Raw data of another size", index);
        return ImageFault::NONE;
    }
    // a compressed list is read whole: its reads overlap the inflation
    if (compressedList(s)) s->readAhead();
    BlockListScan scan(blockSize, s->highestBlock(), inflater);
    for (;;) {
        if (stop && stop()) return ImageFault::STOPPED;
        Ref<MemInStream> data;
        s->getData(&data, ALL_ONES32);
        u32 have = data ? data->remaining() : 0;
        if (have == 0) {
            s->consume(0);
            break;
        }
        bool ok = scan.feed(data->current(), have);
        s->consume(have);
        if (!ok) return damaged(scan.fault().c_str(), index);
        // data missing from the files leaves the list unended below
        u64 ahead = scan.dataAhead();
        if (ahead >= PASS_OVER_BYTES) scan.passOver(s->skip(ahead));
    }
    if (!scan.atEnd()) return damaged("Block list ends early", index);
    if (!scan.settle()) return damaged(scan.fault().c_str(), index);
    if (scan.blocks() != s->blockCount()) return damaged("Block count differs from the block list", index);
    if (scan.bytes() != s->length()) return damaged("Stream length differs from its data", index);
    return ImageFault::NONE;
}

}  // namespace

bool validSectorSize(u32 bytes) { return bytes >= 512 && bytes <= 0x10000 && (bytes & (bytes - 1)) == 0; }

ImageFault checkImageForRestore(const Ref<ImageFileReader>& image, const std::vector<u32>& scan, u32 inflateWorkers,
                                const std::function<bool()>& stop) {
    Ref<ImageContainer> c = image ? image->container() : nullptr;
    if (!c) return damaged("No container", 0);
    u32 count = c->streamCount();
    if (count == 0) return damaged("No streams", 0);
    if (count > IMAGE_STREAM_LIMIT) return damaged("Too many streams", count);
    u32 sectorSize = c->sourceSectorSize;
    if (!validSectorSize(sectorSize)) return damaged("Sector size out of range", 0);
    for (u32 i = 0; i < count; ++i)
        if (c->streamAt(i)->incomplete) {
            logAt(LOG_ERROR)->str("Image incomplete: stream ").hex().num(i).str(" was not finished").endl();
            return ImageFault::INCOMPLETE;
        }

    Ref<MbrInfo> mbr;
    std::vector<std::pair<u64, u64>> partitions;
    for (u32 i = 0; i < count; ++i) {
        Ref<ImageStreamReader> s = image->openStream(i);
        if (!s) return damaged("Stream cannot be opened", i);
        u64 highest = s->highestBlock();
        if (highest == ALL_ONES64 || s->start() > ALL_ONES64 - highest - 1)
            return damaged("Highest block out of range", i);
        if (s->blockCount() > highest + 1) return damaged("More blocks than the stream can hold", i);
        if (s->isRaw() && i != 0) return damaged("Raw stream after the first", i);
        if (!s->isRaw() && s->length() < RAW_HEADER_BYTES) return damaged("Stream shorter than its end", i);
        if (i == 0 && !s->isPartitionStream() && s->start() == 0) {
            u8 block[512];
            u64 number = ALL_ONES64;
            if (decodeFirstBlock(s, block, sizeof block, &number) && number == 0) mbr = MbrInfo::create(block, 512);
        }
        if (!s->isPartitionStream()) continue;
        if (mbr && mbr->isValid() && !fitsTable(mbr, s->start(), highest))
            return damaged("Partition stream outside the image's partition table", i);
        for (const auto& p : partitions)
            if (s->start() <= p.second && p.first <= s->start() + highest)
                return damaged("Partition streams overlap", i);
        partitions.push_back({s->start(), s->start() + highest});
    }
    // one queue for every stream: its threads start once
    Ref<InflateQueue> inflater = InflateQueue::create(inflateWorkers ? inflateWorkers : 1, sectorSize, false);
    if (!inflater) return damaged("No threads to inflate the image with", 0);
    for (u32 i : scan) {
        Ref<ImageStreamReader> s = image->openStream(i);
        if (!s) return damaged("Stream cannot be opened", i);
        ImageFault f = scanStream(s, i, sectorSize, inflater, stop);
        if (f != ImageFault::NONE) return f;
    }
    return ImageFault::NONE;
}
