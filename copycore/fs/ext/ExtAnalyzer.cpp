/*
 * Turns an ext superblock and its group descriptors into an analyser that reports sizes, label and
 * serial in device terms. create reads the start of the volume, lets ExtGeometry check it and
 * builds an ExtAnalyzer, whose constructor loads the group records and then the bad-block list
 * that depends on them. The geometry checked by parse is what keeps the later divisions and
 * multiplications in range. fullCopyReason is consulted by the constructor, by reset and by the
 * resize limits, so the three agree on whether the bitmaps are used.
 */
#include "ExtAnalyzer.h"
#include <vector>
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

using namespace extsb;

namespace {
Ref<String> volumeName(const u8* sb) {
    // A name that fills all 16 bytes has no terminating zero, so the length is counted and bounded
    // here.
    u32 n = 0;
    while (n < 16 && sb[VOLUME_NAME + n]) ++n;
    return String::create(reinterpret_cast<const char*>(sb + VOLUME_NAME), n);
}
}  // namespace

bool EXT2FileSystem::probe(const u8* data, u32 bytes, FSProbeInfo* out) {
    if (!data || bytes < 2048) return false;
    // The superblock lies 1024 bytes into the volume whatever the block size, hence the minimum of
    // 2048 bytes.
    const u8* sb = data + 1024;
    ExtGeometry geo;
    if (!geo.parse(sb)) return false;
    if (out) {
        out->fsType = geo.typeId();
        out->totalBlocks = geo.blocksCount;
        out->freeBlocks = geo.freeBlocks;
        out->blockSize = geo.blockSize;
        out->label = volumeName(sb);
        out->serial.assign(sb + UUID, sb + UUID + 16);
    }
    return true;
}

Ref<FSAnalyzer> EXT2FileSystem::create(const Ref<BlockDev>& volume) {
    if (!volume) return nullptr;
    u32 dbs = volume->blockSize();
    if (dbs == 0 || dbs > 65536) return nullptr;
    // Rounds 2048 bytes up to whole device blocks: 4 blocks of 512 bytes, or 1 block of 4096.
    u32 n = (dbs + 2047) / dbs;
    std::vector<u8> buf(u64(n) * dbs);
    if (volume->read(0, n, buf.data()) != n) return nullptr;
    if (!probe(buf.data(), u32(buf.size()), nullptr)) return nullptr;
    ExtGeometry geo;
    // The result needs no test, because probe has just accepted the same bytes.
    geo.parse(buf.data() + 1024);
    // File-system blocks are read as whole device blocks.
    if (geo.blockSize < dbs || geo.blockSize % dbs != 0) {
        logAt(LOG_WARNING)->str("ext2/3/4 block size below the device's block size").endl();
        return nullptr;
    }
    Ref<ExtAnalyzer> fs = makeRef<ExtAnalyzer>(volume, geo, buf.data() + 1024);
    // The analyser is invalid when a block of group descriptors could not be read.
    if (!fs->isValid()) return nullptr;
    return fs;
}

Ref<String> ExtAnalyzer::fullCopyReason() {
    // Blocks the journal still has to write back are not marked in the bitmaps.
    if (geo.needsRecovery()) return String::create("ext3/4 journal needs recovery");
    // The bitmaps count clusters, not blocks.
    if (geo.bigalloc()) return String::create("ext4 volume with bigalloc");
    return nullptr;
}

ExtAnalyzer::ExtAnalyzer(const Ref<BlockDev>& volume, const ExtGeometry& geometry, const u8* sb)
    : groupCount(geometry.groupCount), device(volume), geo(geometry), deviceBlockSize(volume->blockSize()) {
    // The source comes first in Mem::copy. The copy outlives the caller's buffer and later serves
    // the label and the serial.
    Mem::copy(sb, superblock, sizeof superblock);
    readGroups();
    if (valid) readBadBlocks();
    if (fullCopyReason()) usedOnly = 0;
}

bool ExtAnalyzer::readBlock(u64 block, u8* out) {
    if (block >= geo.blocksCount) return false;
    u32 per = geo.blockSize / deviceBlockSize;
    // block is below blocksCount, and parse has bounded blocksCount times the block size, so this
    // product cannot overflow. A short read counts as failure.
    return device->read(block * per, per, out) == per;
}

void ExtAnalyzer::readGroups() {
    std::vector<u8> buf(geo.blockSize);
    // Remembers which block is in buf, so neighbouring descriptors share one read; the start value
    // matches no block of the volume.
    u64 loaded = ALL_ONES64;
    groups.reserve(groupCount);
    for (u32 g = 0; g < groupCount; ++g) {
        u64 at = u64(g) * geo.descSize;
        // The descriptor table begins in the block after the superblock's. With 4096-byte blocks
        // and 64-byte descriptors, group 70 lies at byte 4480 of the table, which is block 2,
        // offset 384.
        u64 block = at / geo.blockSize + geo.firstDataBlock + 1;
        u32 within = u32(at % geo.blockSize);
        if (block != loaded) {
            if (!readBlock(block, buf.data())) {
                logAt(LOG_ERROR)->str("Failed to read group descriptor #").hex().num(g).endl();
                valid = 0;
                return;
            }
            loaded = block;
        }
        const u8* d = buf.data() + within;
        ExtGroup rec;
        rec.blockBitmap = getLE32(d + 0x00);
        rec.inodeBitmap = getLE32(d + 0x04);
        rec.inodeTable = getLE32(d + 0x08);
        // Shorter descriptors have no high halves; reading these offsets there would pick up the
        // next group's fields.
        if (geo.descSize >= 64) {
            rec.blockBitmap |= u64(getLE32(d + 0x20)) << 32;
            rec.inodeBitmap |= u64(getLE32(d + 0x24)) << 32;
            rec.inodeTable |= u64(getLE32(d + 0x28)) << 32;
        }
        u16 flags = getLE16(d + 0x12);
        rec.bitmapInitialised = (flags & 2) ? 0 : 1;
        rec.tableInitialised = (flags & 1) ? 0 : 1;
        groups.push_back(rec);
    }
}

u64 ExtAnalyzer::getTotalBlocks() { return geo.blocksCount * geo.blockSize / deviceBlockSize; }

u64 ExtAnalyzer::getFreeBlocks() {
    // A free count above the total is cut to the total, so that total minus free never goes below
    // zero.
    u64 fb = geo.freeBlocks < geo.blocksCount ? geo.freeBlocks : geo.blocksCount;
    return fb * geo.blockSize / deviceBlockSize;
}

bool ExtAnalyzer::getSerial(u8* buffer, u32 size) {
    if (size != 16 || !buffer) return false;
    Mem::copy(superblock + UUID, buffer, 16);
    return true;
}

bool ExtAnalyzer::getResizeLimits(u64* minimum, u64* upper, u64* ceiling) {
    // The current size in device blocks: resize2fs may go lower, but never
    // undercutting what it accepts keeps a shrunk partition holding the file system.
    if (minimum) *minimum = getTotalBlocks();
    bool resizable = !fullCopyReason();
    if (upper) *upper = resizable ? 0xFFFFFFFFF000ull : getTotalBlocks();
    if (ceiling) *ceiling = resizable ? 0xFFFFFFFFF000ull : getTotalBlocks();
    return resizable;
}

bool ExtAnalyzer::resize(u64, u32*, u32*) {
    logAt(LOG_WARNING)->str("EXT2FileSystem::resize unsupported without external executable").endl();
    return false;
}

Ref<String> ExtAnalyzer::getLabel() { return volumeName(superblock); }

void ExtAnalyzer::reset(bool used) {
    groupIndex = 0;
    // Placed at the end of groupAreas, not at its start, so that areas gathered before the reset
    // do not lie ahead of the cursor.
    cursor = groupAreas.size();
    // Bitmaps that cannot be trusted, or that count clusters, say nothing of blocks.
    usedOnly = used && !fullCopyReason() ? 1 : 0;
}
