/*
 * Finds the partitions of MBR drives, gives them volume letters and opens a volume as a block
 * device that shows just its own stretch of the drive. volumesOf hands out the letters, folders
 * first, then what partitionsOf reads from each drive. openVolume opens the drive anew and builds
 * a first VolumeDev to recognise the file system, then a second one that carries the finished
 * information text. A VolumeDev shifts block addresses by the volume's start and keeps its lock
 * until the flag is cleared or the object goes.
 */
#include "HostVolumes.h"
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/statvfs.h>
#include <unistd.h>
#include "../blockdevsvc/FileBlockDev.h"
#include "../blockdevsvc/FileLocks.h"
#include "../ondisk/FATBootSector.h"
#include "../ondisk/PartitionEntry.h"
#include "../system/Mem.h"

namespace {
constexpr u32 MAX_LOGICAL = 128;

// Drives with blocks of another size than 512 fail here and therefore show no partitions. False
// also covers an address past the end, a failed read and a missing signature.
bool readTable(const Ref<BlockDev>& d, u64 lba, u8* sector) {
    if (d->blockSize() != 512 || lba >= d->blockCount()) return false;
    if (d->read(lba, 1, sector) != 1) return false;
    return PartitionEntry::hasSignature(sector);
}

// An unreadable file gives an empty line, which matches no start number in partitionNode.
std::string readLine(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    return line;
}

// The device node of the partition of disk folder dir that starts at start (512-byte units).
std::string partitionNode(const std::string& diskDir, u64 start) {
    DIR* d = opendir(diskDir.c_str());
    if (!d) return "";
    std::string found;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.empty() || n[0] == '.') continue;
        std::string sub = diskDir + "/" + n;
        // The folder of a disk also holds entries such as "queue"; a file named "partition" marks
        // the ones that are partitions.
        if (access((sub + "/partition").c_str(), F_OK) != 0) continue;
        if (readLine(sub + "/start") == std::to_string(start)) {
            found = "/dev/" + n;
            break;
        }
    }
    closedir(d);
    return found;
}

// A window of a drive, opened on a descriptor of its own so that its lock
// belongs to this volume alone.
class VolumeDev final : public BlockDev {
public:
    // drive may be null for a folder volume alone, whose count then stays 0.
    VolumeDev(const HostVolume& v, const Ref<FileBlockDev>& drive, const std::string& info)
        : vol(v), dev(drive), infoText(String::create(info)) {
        std::string display = "Volume " + std::string(1, v.letter) + ": " + (v.dir.empty() ? v.drivePath : v.dir);
        displayName = String::create(display);
        // A partition that runs past the end of the drive is cut: start 900 and length 200 on a
        // drive of 1000 blocks leave 100. One that starts past the end has no blocks.
        if (v.dir.empty() && v.start < dev->blockCount()) count = std::min(v.length, dev->blockCount() - v.start);
    }
    // Runs before the members go, so the drive's descriptor is still open when the range lock is
    // taken back.
    ~VolumeDev() override { unlock(); }

    u32 blockSize() override { return dev ? dev->blockSize() : 512; }
    u64 blockCount() override { return count; }
    u32 read(u64 lba, u32 n, void* buffer) override {
        // Answered before the shift by vol.start, which would turn this special address into a
        // different one.
        if (lba == IDENTIFY_LBA) return 0;
        n = clip(lba, n);
        return n ? dev->read(vol.start + lba, n, buffer) : 0;
    }
    u32 write(u64 lba, u32 n, const void* buffer) override {
        n = clip(lba, n);
        return n ? dev->write(vol.start + lba, n, buffer) : 0;
    }
    u32 readShared(u64 lba, u32 n, u32 off) override {
        // No window, no transfer: the caller sees 0 blocks. Clipping is left to read.
        u8* w = shared.window(n, blockSize(), off);
        return w ? read(lba, n, w) : 0;
    }
    u32 writeShared(u64 lba, u32 n, u32 off) override {
        u8* w = shared.window(n, blockSize(), off);
        return w ? write(lba, n, w) : 0;
    }
    bool attachSharedBuffer(const Ref<PMem>& buffer) override { return shared.attach(buffer); }
    Ref<String> controller() override {
        return String::create(vol.dir.empty() ? "VOLUME/0/0/0/0/0/0" : "DIR/0/0/0/0/0/0");
    }
    Ref<String> channel() override { return String::create("0"); }
    Ref<String> device() override { return String::create(vol.dir.empty() ? vol.drivePath : vol.dir); }
    Ref<String> lun() override { return String::create("0"); }
    Ref<String> name() override { return displayName; }
    Ref<String> serial() override { return String::create(""); }
    Ref<String> vendor() override { return String::create(""); }
    Ref<String> firmware() override { return infoText; }
    u32 flagMask() override { return 0; }
    u32 getFlags() override {
        std::lock_guard<std::mutex> g(lock);
        // The lock bit comes from locked, not from the request, so a caller can see here that a
        // lock was refused.
        return flags | (locked ? FLAG_LOCK : 0) | (dev && !dev->isWritable() ? FLAG_READ_ONLY : 0);
    }
    u32 setFlags(u32 f) override {
        // These requests return early and leave the stored flags and the lock alone, even if f
        // carries FLAG_LOCK as well.
        if (f & (FLAG_REREAD | FLAG_DISMOUNT)) {
            // Requests: data is made durable; nothing is ever unmounted.
            if ((f & FLAG_REREAD) && dev) dev->sync();
            return 1;
        }
        std::lock_guard<std::mutex> g(lock);
        flags = f & ~FLAG_LOCK;
        if (f & FLAG_LOCK) {
            // Asking again while locked keeps the lock held; a second exclusive open would be
            // refused by the first.
            if (!locked) locked = takeLock();
        } else {
            // A call without FLAG_LOCK gives the lock up. To change another flag and stay locked,
            // pass the result of getFlags with that change.
            releaseLocked();
        }
        return 1;
    }
    u32 maxTransfer() override { return dev ? dev->maxTransfer() : 0x10000; }
    u32 mediumPresent() override { return 1; }
    bool dropCache(u64 lba, u64 n) override { return dev && dev->dropCache(vol.start + lba, n); }

private:
    // Keeps reads and writes inside the volume: with count 1000, 20 blocks at 990 become 10, and
    // at 1000 they become 0. The first test also keeps count - lba from wrapping.
    u32 clip(u64 lba, u32 n) {
        if (!dev || lba >= count) return 0;
        return u32(std::min<u64>(n, count - lba));
    }
    // Called with lock held. A partition with a device node is locked by an exclusive open of that
    // node; image files, and devices for which no node is found, get a lock on their byte range.
    bool takeLock() {
        if (!vol.dir.empty() || !dev) return true;  // a folder has nothing to lock
        if (dev->isBlockDevice()) {
            std::string dir = HostDrives::sysBlockDir(vol.drivePath);
            // sysfs counts in 512-byte units whatever the drive's block size: block 256 of a drive
            // with 4096-byte blocks is 2048 there.
            u64 start512 = vol.start * (dev->blockSize() / 512);
            std::string node = dir.empty() ? "" : partitionNode(dir, start512);
            if (!node.empty()) {
                // Refused while the partition is mounted or held by another program.
                exclusiveFd = open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
                // A refused exclusive open is final; the range lock below is no second try for it.
                return exclusiveFd >= 0;
            }
        }
        // a read-only image file is locked for reading, so that it can be a source
        if (!lockFileRange(dev->fd(), dev->isWritable(), vol.start * dev->blockSize(), count * dev->blockSize()))
            return false;
        // Remembered apart from locked, which is also true for folders and exclusive opens, where
        // there is no range to unlock.
        rangeLocked = true;
        return true;
    }
    // Expects lock to be held. Each part checks or resets its own state, so a call with nothing
    // locked does no harm.
    void releaseLocked() {
        if (exclusiveFd >= 0) close(exclusiveFd);
        exclusiveFd = -1;
        if (rangeLocked && dev) unlockFileRange(dev->fd(), vol.start * dev->blockSize(), count * dev->blockSize());
        rangeLocked = false;
        locked = false;
    }
    // Takes the mutex for the destructor. setFlags holds it already and calls releaseLocked
    // directly, since a std::mutex must not be locked twice by one thread.
    void unlock() {
        std::lock_guard<std::mutex> g(lock);
        releaseLocked();
    }

    HostVolume vol;
    Ref<FileBlockDev> dev;
    Ref<String> infoText, displayName;
    u64 count = 0;
    SharedBufferHelper shared;
    std::mutex lock;
    u32 flags = 0;
    bool locked = false;
    bool rangeLocked = false;
    int exclusiveFd = -1;
};
}

std::vector<PartitionExtent> HostVolumes::partitionsOf(const Ref<BlockDev>& d) {
    std::vector<PartitionExtent> out;
    if (!d) return out;
    u8 sector[512];
    if (!readTable(d, 0, sector)) return out;
    u64 total = d->blockCount();
    u64 extBase = 0;
    // A pass of its own before anything is collected, so that a protective entry in any of the
    // four slots yields an empty list.
    for (u32 i = 0; i < 4; ++i) {
        if (PartitionEntry::read(sector, i).type == PartitionEntry::TYPE_GPT_PROTECTIVE)
            return {};  // a GPT disk: its volumes are not offered
    }
    for (u32 i = 0; i < 4; ++i) {
        PartitionEntry e = PartitionEntry::read(sector, i);
        u64 start = e.start, length = e.count;
        if (e.isEmpty() || length == 0 || start >= total) continue;
        if (e.isExtended()) {
            // The first extended partition becomes the base of the chain; further ones are passed
            // over.
            if (!extBase) extBase = start;
            continue;
        }
        out.push_back({start, std::min(length, total - start)});
    }
    // Logical partitions: a chain of tables, each relative to the extended start.
    std::set<u64> seen;
    u64 table = extBase;
    // seen stops a chain that leads back to an earlier table, and the size test bounds a very long
    // one.
    while (table && out.size() < 4 + MAX_LOGICAL && seen.insert(table).second) {
        if (!readTable(d, table, sector)) break;
        u64 next = 0;
        for (u32 i = 0; i < 2; ++i) {
            PartitionEntry e = PartitionEntry::read(sector, i);
            u64 start = e.start, length = e.count;
            if (e.isEmpty() || length == 0) continue;
            if (e.isExtended()) {
                // Two bases are in play: links count from the extended start, logical partitions
                // from their own table. With extBase 10000, an entry at 63 lies at 10063 and a
                // link of 5000 leads to the table at 15000, whose entry at 63 lies at 15063.
                next = extBase + start;
            } else if (table + start < total) {
                out.push_back({table + start, std::min(length, total - (table + start))});
            }
        }
        // 0 ends the chain, both when there was no link and when it points past the drive.
        table = next < total ? next : 0;
    }
    return out;
}

std::vector<HostVolume> HostVolumes::volumesOf(const DriveSetting& setting) {
    std::vector<HostVolume> out;
    std::set<char> taken;
    for (const DirectoryVolume& dv : setting.directories) {
        // If two folders claim one letter, the first in the setting keeps it.
        if (!taken.insert(dv.letter).second) continue;
        HostVolume v;
        v.letter = dv.letter;
        v.dir = dv.dir;
        out.push_back(v);
    }
    // Partitions get letters from C on, skipping those of folders: with a folder at D, two
    // partitions become C and E.
    char next = 'C';
    for (u32 n = 0; n < setting.drives.size(); ++n) {
        Ref<FileBlockDev> d = FileBlockDev::create(setting.drives[n], false);
        // A drive that does not open uses up its number but no letter.
        if (!d) continue;
        for (const PartitionExtent& p : partitionsOf(d)) {
            while (next <= 'Z' && taken.count(next)) ++next;
            // Leaves the inner loop alone; later drives find next past 'Z' too and add nothing.
            if (next > 'Z') break;
            HostVolume v;
            v.letter = next;
            v.driveNumber = n;
            v.drivePath = setting.drives[n];
            v.start = p.start;
            v.length = p.length;
            taken.insert(next);
            out.push_back(v);
        }
    }
    return out;
}

std::string HostVolumes::volumeInformation(const HostVolume& v, u64 bytes, const std::string& fileSystem,
                                           u64 freeBytes) {
    u64 mb = std::min<u64>(bytes / 1048576, ALL_ONES32), freeMb = std::min<u64>(freeBytes / 1048576, ALL_ONES32);
    std::string letter(1, v.letter);
    // Eleven lines, like the information of a physical drive. A number of ALL_ONES32 leaves the
    // third line empty, and the fourth is the letter's index: 2 for C.
    return "Volume " + letter + ":\n" + "logical\n" +
           (v.driveNumber == ALL_ONES32 ? std::string() : std::to_string(v.driveNumber)) + "\n" +
           std::to_string(u32(v.letter - 'A')) + "\n" + letter + ":\\\n" + (v.dir.empty() ? std::string() : v.dir) +
           "\n" + fileSystem + "\n" + "N/A\n" + std::to_string(mb) + "\n" + std::to_string(freeMb) + "\n" + "3";
}

std::string HostVolumes::fileSystemName(const Ref<BlockDev>& volume) {
    // Four blocks are needed because blocks 0 to 3 are read below.
    if (!volume || volume->blockSize() != 512 || volume->blockCount() < 4) return "N/A";
    u8 b[1024];
    if (volume->read(0, 2, b) != 2) return "N/A";
    if (Mem::compare(b + 3, "NTFS    ", 8) == 0) return "NTFS";
    if (Mem::compare(b + FATBootSector::fsTypeAt(true), "FAT32   ", 8) == 0) return "FAT32";
    if (Mem::compare(b + FATBootSector::fsTypeAt(false), "FAT16   ", 8) == 0) return "FAT16";
    if (Mem::compare(b + FATBootSector::fsTypeAt(false), "FAT12   ", 8) == 0) return "FAT12";
    u8 sb[1024];
    // The ext superblock begins at byte 1024, which is block 2. Its magic number 0xEF53 is stored
    // low byte first, and ext2, ext3 and ext4 share it, hence the one name.
    if (volume->read(2, 2, sb) == 2 && sb[56] == 0x53 && sb[57] == 0xEF) return "EXT";
    return "N/A";
}

Ref<BlockDev> HostVolumes::openVolume(const HostVolume& v) {
    Ref<FileBlockDev> drive;
    if (v.dir.empty()) {
        drive = FileBlockDev::create(v.drivePath, true);
        if (!drive) drive = FileBlockDev::create(v.drivePath, false);
        if (!drive) return nullptr;
    }
    // Reading through the volume makes block 0 the partition's first block. This object takes no
    // lock, so nothing is released when it goes.
    Ref<VolumeDev> probe(new VolumeDev(v, drive, ""));
    std::string fs = v.dir.empty() ? fileSystemName(probe) : std::string("DIR");
    u64 bytes = probe->blockCount() * probe->blockSize(), freeBytes = 0;
    // A folder is no device: its size and free room are those of the file system that holds it.
    struct statvfs st;
    // If statvfs fails, the folder is reported with 0 bytes, as its count is 0. For partitions the
    // free room stays 0.
    if (!v.dir.empty() && statvfs(v.dir.c_str(), &st) == 0) {
        bytes = u64(st.f_blocks) * st.f_frsize;
        freeBytes = u64(st.f_bavail) * st.f_frsize;
    }
    // The information text is fixed at construction, hence a new object. It comes back unlocked;
    // the caller asks for the lock through setFlags.
    return Ref<BlockDev>(new VolumeDev(v, drive, volumeInformation(v, bytes, fs, freeBytes)));
}
