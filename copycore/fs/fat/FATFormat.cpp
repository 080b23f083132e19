/*
 * Lays an empty FAT32 volume onto a block device. formatFat32 picks the cluster size from the
 * tables, sizes the FATs and then sends every sector out through one shared buffer, attached
 * before the first write and detached after the last. The helpers only fill bytes in that buffer
 * or write it out, so what it holds at each step decides what lands on the device. The order is
 * boot area, zeros, label entry, first FAT sectors.
 */
#include "FATFormat.h"
#include "FATDir.h"
#include "FATLayout.h"
#include "copycore/log/Logger.h"
#include "platform/randomgen/Random.h"
#include "platform/sysint/RTC.h"
#include "platform/system/Mem.h"
#include "platform/ondisk/FATBootSector.h"
#include "platform/ondisk/FATDirectoryEntry.h"
#include "platform/ondisk/FATFsInfo.h"

namespace {

constexpr u32 RESERVED = 32;
constexpr u32 BACKUP_BOOT = 6;
constexpr u32 BUFFER_BYTES = 65536;

// The label field of the boot sector and of the label entry: blank-padded;
// an empty label is "NO NAME".
void fillLabel(u8* field, const Ref<String>& label) {
    // Blanks go in first, so a label under 11 bytes needs no padding of its own; a longer one is
    // cut at 11. Mem::copy takes the source before the destination.
    Mem::fill(field, 11, ' ');
    u32 n = label ? u32(label->length()) : 0;
    if (n == 0) {
        Mem::copy("NO NAME", field, 7);
        return;
    }
    if (n > 11) n = 11;
    Mem::copy(label->cstr(), field, n);
}

// Sets only some fields, so b must come in zeroed: the 16-bit sector total, the 16-bit FAT size
// and the root entry count stay 0, as FAT32 requires.
void buildBootSector(u8* b, u32 bytesPerSector, u32 sectorsPerCluster, u32 sectors, u32 fatSize, u32 serial,
                     const Ref<String>& label) {
    typedef FATBootSector F;
    b[F::JUMP] = 0xEB;
    b[F::JUMP + 1] = 0x3E;
    b[F::JUMP + 2] = 0x90;
    Mem::copy("Duplora", b + F::OEM_NAME, 7);  // the eighth byte stays 0
    putLE16(b + F::BYTES_PER_SECTOR, u16(bytesPerSector));
    b[F::SECTORS_PER_CLUSTER] = u8(sectorsPerCluster);
    putLE16(b + F::RESERVED_SECTORS, RESERVED);
    b[F::FAT_COUNT] = 2;
    b[F::MEDIA] = 0xF8;
    putLE16(b + F::SECTORS_PER_TRACK, 63);
    putLE16(b + F::HEADS, 255);
    putLE32(b + F::TOTAL_SECTORS_32, sectors);
    putLE32(b + F::FAT_SIZE_32, fatSize);
    putLE32(b + F::ROOT_CLUSTER, 2);
    putLE16(b + F::FS_INFO_SECTOR, 1);
    putLE16(b + F::BACKUP_BOOT_SECTOR, BACKUP_BOOT);
    b[F::RECORD_32 + F::RECORD_DRIVE_NUMBER] = 0x80;
    b[F::RECORD_32 + F::RECORD_SIGNATURE] = F::RECORD_MARK;
    putLE32(b + F::serialAt(true), serial);
    fillLabel(b + F::labelAt(true), label);
    Mem::copy("FAT32   ", b + F::fsTypeAt(true), 8);
    putLE16(b + F::SIGNATURE_OFFSET, F::SIGNATURE);
}

// Writes count zero sectors from first, as many at a time as the buffer holds.
bool writeZeros(const Ref<BlockDev>& dev, u64 first, u64 count, u32 bufferBlocks) {
    // The shared buffer must already hold bufferBlocks zero blocks. A count of 0 writes nothing,
    // as for the rest of a FAT that is one sector long.
    while (count > 0) {
        u32 n = count < bufferBlocks ? u32(count) : bufferBlocks;
        if (dev->writeShared(first, n, 0) != n) return false;
        first += n;
        count -= n;
    }
    return true;
}

}  // namespace

bool formatFat32(const Ref<BlockDev>& volume, const Ref<String>& label, bool forceFat32, u32 maxSectors) {
    if (!volume) return false;
    u32 bs = volume->blockSize();
    if (bs < 512 || bs > 4096 || (bs & (bs - 1)) != 0) return false;
    u64 count = volume->blockCount();
    // maxSectors has 32 bits, so the result fits the u32 casts below. A result of 0xFFFFFFFF is
    // still refused, because the last bound in the FAT32 table is exclusive.
    u64 sectors = count >= 0x100000000ull || count > maxSectors ? maxSectors : count;

    if (!forceFat32 && findClusterSizeRow(fat16ClusterSizes, sectors)) return false;
    const FATClusterSizeRow* row = findClusterSizeRow(fat32ClusterSizes, sectors);
    if (!row || row->sectorsPerCluster == 0) return false;
    u32 spc = row->sectorsPerCluster;

    // 64 KiB, or the reserved area when its sectors are larger than that holds.
    u32 bufferBytes = RESERVED * bs > BUFFER_BYTES ? RESERVED * bs : BUFFER_BYTES;
    logAt(LOG_INFO)->str("Creating PMem, size = ").num(bufferBytes).endl();
    Ref<PMem> mem = PMem::create(bufferBytes);
    if (!mem || !volume->attachSharedBuffer(mem)) return false;
    Ref<Random> random = Random::create();
    u8* buf = mem->data();
    u32 bufferBlocks = bufferBytes / bs;

    // Rounded up, counting 128 four-byte entries per FAT sector. The divisor allows one FAT sector
    // per 128 * spc data sectors although there are two copies, which errs towards a larger FAT.
    // With 8388608 sectors and spc 8 this gives 8389600 / 1025 = 8184 FAT sectors and then 1046526
    // clusters, within the 1047552 entries they hold.
    u32 fatSize = u32((sectors - RESERVED + 128 * spc) / (128 * spc + 1));
    u32 clusters = u32((sectors - 2 * u64(fatSize) - RESERVED) / spc);
    u64 fat0 = RESERVED;
    u64 fat1 = RESERVED + u64(fatSize);
    u64 root = RESERVED + 2 * u64(fatSize);

    bool ok = true;
    Mem::zero(buf, size_t(RESERVED) * bs);
    buildBootSector(buf, bs, spc, u32(sectors), fatSize, random->next(), label);
    Mem::copy(buf, buf + size_t(BACKUP_BOOT) * bs, bs);
    // The root directory holds cluster 2: the next free one is 3.
    FATFsInfo::build(buf + bs, bs, clusters - 1, 3);
    ok = volume->writeShared(0, RESERVED, 0) == RESERVED;

    if (ok) {
        Mem::zero(buf, bufferBytes);
        ok = writeZeros(volume, fat0 + 1, fatSize - 1, bufferBlocks) &&
             writeZeros(volume, fat1 + 1, fatSize - 1, bufferBlocks) && writeZeros(volume, root, spc, bufferBlocks);
    }
    if (ok && label && label->length() > 0) {
        typedef FATDirectoryEntry D;
        u8* e = buf;
        fillLabel(e + D::NAME, label);
        e[D::ATTRIBUTES] = D::VOLUME_LABEL;
        DateTime t = RTC::create()->now();
        D::putCreated(e, fatDate(t), fatTime(t));
        D::putAccessed(e, fatDate(t));
        D::putWritten(e, fatDate(t), fatTime(t));
        ok = volume->writeShared(root, 1, 0) == 1;
        // The next write sends this same first sector out as the start of both FATs, so the label
        // entry must be gone from it.
        Mem::zero(e, D::SIZE);
    }
    if (ok) {
        // Entry 0 carries the media byte 0xF8 in its low bits, as in the boot sector; entry 2 ends
        // the root directory's chain after its single cluster.
        putLE32(buf + 0, 0x0FFFFFF8);
        putLE32(buf + 4, 0x0FFFFFFF);
        putLE32(buf + 8, 0x0FFFFFF8);
        ok = volume->writeShared(fat0, 1, 0) == 1 && volume->writeShared(fat1, 1, 0) == 1;
    }
    volume->attachSharedBuffer(nullptr);
    return ok;
}
