/*
 * Resolves paths like "C:\folder\file" to host paths and serves numbered handles on them through
 * POSIX calls. hostPath asks volumeRoot for the letter's folder, and volumeRoot asks volumeKind,
 * which tries the mapped letters, then the setting's folders, then the partitions. open puts an
 * Item into a table, and later calls find it there by its number. The member lock guards that
 * table and mapLock the mapped letters. Transfers copy the descriptors under the lock and run
 * outside it, so a handle must stay open until its transfers have returned.
 */
#include "W32FileSys.h"
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include "HostMounts.h"
#include "../blockdevsvc/FileBlockDev.h"
#include "../system/DirectTransfer.h"
#include "../windiskadmin/HostDrives.h"

namespace {
std::mutex mapLock;
// Hands out a bare reference, so callers hold mapLock for as long as they use it. Keys are
// upper-case letters.
std::map<char, std::string>& mapped() {
    static std::map<char, std::string> m;
    return m;
}
// Reads and writes from this size on bypass the page cache.
constexpr u32 DIRECT_BYTES = 0x10000;
// Handles ASCII only and does not depend on the locale; other characters come back unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
}

Ref<W32FileSys> W32FileSys::create() { return Ref<W32FileSys>(new W32FileSys()); }

void W32FileSys::mapVolume(char letter, const std::string& dir) {
    std::lock_guard<std::mutex> g(mapLock);
    if (dir.empty()) mapped().erase(upper(letter));
    else mapped()[upper(letter)] = dir;
}

// The first match wins, so a mapped letter hides the same letter of the setting. root is written
// for VOLUME_DIRECTORY and VOLUME_MOUNTED alone, partition once a partition has the letter and its
// drive opens; otherwise both keep what the caller had in them.
W32FileSys::VolumeKind W32FileSys::volumeKind(char letter, HostVolume* partition, std::string* root) {
    letter = upper(letter);
    {
        std::lock_guard<std::mutex> g(mapLock);
        auto it = mapped().find(letter);
        if (it != mapped().end()) {
            if (root) *root = it->second;
            return VOLUME_DIRECTORY;
        }
    }
    DriveSetting setting = HostDrives::currentSetting();
    for (const DirectoryVolume& v : setting.directories)
        if (upper(v.letter) == letter) {
            if (root) *root = v.dir;
            return VOLUME_DIRECTORY;
        }
    for (const HostVolume& v : HostVolumes::volumesOf(setting)) {
        // volumesOf lists the directory volumes too; those were dealt with in the loop above.
        if (v.letter != letter || !v.dir.empty()) continue;
        // Opened for its block size, which turns the volume's blocks into bytes for stateOf: start
        // 2048 with 512-byte blocks is offset 1048576.
        Ref<FileBlockDev> drive = FileBlockDev::create(v.drivePath, false);
        if (!drive) return VOLUME_NONE;
        u64 unit = drive->blockSize();
        std::string point;
        HostMounts::State state =
            HostMounts::stateOf(v.drivePath, v.start * unit, v.length * unit, HostMounts::current(), &point);
        // Filled in for mounted and busy partitions as well, not just for free ones.
        if (partition) *partition = v;
        if (state == HostMounts::MOUNTED) {
            if (root) *root = point;
            return VOLUME_MOUNTED;
        }
        return state == HostMounts::BUSY ? VOLUME_BUSY : VOLUME_PARTITION;
    }
    return VOLUME_NONE;
}

std::string W32FileSys::volumeRoot(char letter) {
    std::string root;
    VolumeKind kind = volumeKind(letter, nullptr, &root);
    // A free or busy partition has no folder to offer, so hostPath fails for its letter.
    return kind == VOLUME_DIRECTORY || kind == VOLUME_MOUNTED ? root : std::string();
}

Ref<BlockDev> W32FileSys::openPartition(const HostVolume& partition) {
    if (!partition.dir.empty()) return nullptr;
    Ref<BlockDev> dev = HostVolumes::openVolume(partition);
    if (!dev || dev->blockCount() == 0) return nullptr;
    // setFlags reports success even when the lock is refused, so the flag has to be read back to
    // learn whether it was taken.
    dev->setFlags(dev->getFlags() | BlockDev::FLAG_LOCK);
    return (dev->getFlags() & BlockDev::FLAG_LOCK) ? dev : nullptr;
}

std::string W32FileSys::hostPath(const Ref<String>& path) {
    if (!path || path->length() < 2 || path->charAt(1) != ':') return "";
    std::string root = volumeRoot(path->charAt(0));
    if (root.empty()) return "";
    std::string out = root;
    const std::string& p = path->str();
    size_t pos = 2;
    // Empty components are dropped: "C:\a\\b\" becomes root + "/a/b", and "C:" alone gives the
    // root itself. Setting pos beyond the last separator ends the loop.
    while (pos <= p.size()) {
        size_t sep = p.find('\\', pos);
        if (sep == std::string::npos) sep = p.size();
        std::string part = p.substr(pos, sep - pos);
        if (!part.empty()) {
            // a component never leaves its folder on the host
            if (part == "." || part == ".." || part.find('/') != std::string::npos ||
                part.find('\0') != std::string::npos)
                return "";
            out += "/" + part;
        }
        pos = sep + 1;
    }
    return out;
}

W32FileSys::~W32FileSys() {
    for (auto& it : items) {
        if (it.second.fd >= 0) ::close(it.second.fd);
        if (it.second.directFd >= 0) ::close(it.second.directFd);
    }
}

// The caller holds lock. The pointer stays good until the item is erased, since a map does not
// move its elements.
W32FileSys::Item* W32FileSys::find(u32 handle) {
    auto it = items.find(handle);
    return it == items.end() ? nullptr : &it->second;
}

u32 W32FileSys::open(const Ref<String>& path, u32 kind, bool writable) {
    std::string host = hostPath(path);
    if (host.empty()) return 0;
    struct stat st;
    // stat follows symbolic links, so the kind checks below look at the link's target.
    if (::stat(host.c_str(), &st) != 0) return 0;
    Item item;
    item.kind = kind;
    item.host = host;
    if (kind == KIND_DIRECTORY) {
        if (!S_ISDIR(st.st_mode)) return 0;
        DIR* d = ::opendir(host.c_str());
        if (!d) return 0;
        // The listing is a snapshot: entries made later show up after the folder is opened again.
        while (struct dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            W32DirRecord r;
            r.name = String::create(n);
            struct stat es;
            // An entry that stat cannot reach, such as a dangling link, stays in the list with
            // kind 0 and size 0.
            if (::stat((host + "/" + n).c_str(), &es) == 0) {
                r.kind = S_ISDIR(es.st_mode) ? KIND_DIRECTORY : KIND_FILE;
                r.size = u64(es.st_size);
            }
            item.entries.push_back(r);
        }
        ::closedir(d);
        // readdir has no fixed order; sorting by name gives entry() a predictable index.
        std::sort(item.entries.begin(), item.entries.end(),
                  [](const W32DirRecord& a, const W32DirRecord& b) { return a.name->str() < b.name->str(); });
    } else if (kind == KIND_FILE) {
        if (!S_ISREG(st.st_mode)) return 0;
        item.fd = ::open(host.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (item.fd < 0) return 0;
        // A failure here is accepted: directFd stays -1 and fd alone serves the file.
        item.directFd = ::open(host.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_DIRECT);
        // Kept on the heap so that the pointer given out by descriptors survives the move of the
        // item into the table.
        item.directRefused = std::make_unique<std::atomic<bool>>(false);
    } else {
        return 0;
    }
    std::lock_guard<std::mutex> g(lock);
    u32 h = nextHandle++;
    // After a wrap the count goes on at 1, because 0 means failure.
    if (nextHandle == 0) nextHandle = 1;
    items[h] = std::move(item);
    return h;
}

bool W32FileSys::create(u32 dirHandle, const Ref<String>& name, u32 kind) {
    std::string dir;
    {
        std::lock_guard<std::mutex> g(lock);
        Item* it = find(dirHandle);
        if (!it || it->kind != KIND_DIRECTORY) return false;
        dir = it->host;
    }
    // The explicit length 3 makes the NUL byte part of the forbidden set; without it the string
    // would end before it.
    if (!name || name->isEmpty() || name->str() == "." || name->str() == ".." ||
        name->str().find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return false;
    std::string p = dir + "/" + name->str();
    if (kind == KIND_DIRECTORY) return ::mkdir(p.c_str(), 0755) == 0 || errno == EEXIST;
    // Neither O_EXCL nor O_TRUNC is given, so an existing file keeps its content.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void W32FileSys::close(u32 handle) {
    std::lock_guard<std::mutex> g(lock);
    auto it = items.find(handle);
    if (it == items.end()) return;
    if (it->second.fd >= 0) ::close(it->second.fd);
    if (it->second.directFd >= 0) ::close(it->second.directFd);
    items.erase(it);
}

bool W32FileSys::descriptors(u32 handle, int* fd, int* directFd, std::atomic<bool>** refused) {
    std::lock_guard<std::mutex> g(lock);
    Item* it = find(handle);
    // Directory items have no fd and are turned away here, which makes read and write return 0 for
    // them.
    if (!it || it->fd < 0) return false;
    *fd = it->fd;
    *directFd = it->directFd;
    *refused = it->directRefused.get();
    return true;
}

u32 W32FileSys::read(u32 handle, u64 offset, u32 n, void* dst) {
    int fd, directFd;
    std::atomic<bool>* refused;
    if (!descriptors(handle, &fd, &directFd, &refused)) return 0;
    // Large reads (an image's data) pass the page cache by; small ones (a
    // descriptor, a setting) are better served from it.
    if (n < DIRECT_BYTES) return u32(DirectTransfer::loop(fd, static_cast<u8*>(dst), n, offset, false, nullptr));
    // Reached from 65536 bytes on; a read of 65535 bytes still takes the cached path above.
    return u32(DirectTransfer::read(fd, directFd, refused, static_cast<u8*>(dst), n, offset));
}

u32 W32FileSys::write(u32 handle, u64 offset, u32 n, const void* src) {
    int fd, directFd;
    std::atomic<bool>* refused;
    if (!descriptors(handle, &fd, &directFd, &refused)) return 0;
    // Large aligned writes (an image's data) pass the page cache by, so that
    // they reach the disk while the source is still being read; the rest
    // goes through the cache.
    u8* p = const_cast<u8*>(static_cast<const u8*>(src));
    // Changes the local copy alone; the item keeps its direct descriptor for later large
    // transfers.
    if (n < DIRECT_BYTES) directFd = -1;
    return u32(DirectTransfer::transfer(fd, directFd, refused, p, n, offset, true));
}

u64 W32FileSys::size(u32 handle) {
    std::lock_guard<std::mutex> g(lock);
    Item* it = find(handle);
    // A result of 0 can thus mean an empty file or a handle that is no open file.
    if (!it || it->fd < 0) return 0;
    struct stat st;
    return ::fstat(it->fd, &st) == 0 ? u64(st.st_size) : 0;
}

bool W32FileSys::setSize(u32 handle, u64 size) {
    std::lock_guard<std::mutex> g(lock);
    Item* it = find(handle);
    return it && it->fd >= 0 && ::ftruncate(it->fd, off_t(size)) == 0;
}

u32 W32FileSys::entryCount(u32 dirHandle) {
    std::lock_guard<std::mutex> g(lock);
    Item* it = find(dirHandle);
    return it ? u32(it->entries.size()) : 0;
}

void W32FileSys::entry(W32DirRecord* out, u32 dirHandle, u32 index) {
    if (!out) return;
    std::lock_guard<std::mutex> g(lock);
    Item* it = find(dirHandle);
    // A bad handle or index clears the record, so the caller does not go on with the previous
    // entry.
    if (!it || index >= it->entries.size()) {
        *out = W32DirRecord();
        return;
    }
    *out = it->entries[index];
}

bool W32FileSys::freeSpace(const Ref<String>& path, u64* totalBytes, u64* freeBytes) {
    std::string host = hostPath(path);
    if (host.empty()) return false;
    struct statvfs st;
    if (::statvfs(host.c_str(), &st) != 0) return false;
    if (totalBytes) *totalBytes = u64(st.f_blocks) * st.f_frsize;
    // f_bavail counts the blocks open to ordinary users, without the reserve for root; both counts
    // are in units of f_frsize.
    if (freeBytes) *freeBytes = u64(st.f_bavail) * st.f_frsize;
    return true;
}

bool W32FileSys::syncVolume(const Ref<String>& path) {
    std::string host = hostPath(path);
    if (host.empty()) return false;
    // syncfs takes any descriptor on the file system, so a read-only one on the path itself will
    // do, be it file or folder.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

bool W32FileSys::setAttributes(u32 handle, bool readonly, bool hidden) {
    std::string host;
    {
        std::lock_guard<std::mutex> g(lock);
        Item* it = find(handle);
        if (!it) return false;
        host = it->host;
    }
    // Both flags give 3. With neither set a 0 is still written, which clears earlier attributes.
    u8 attrib = u8((readonly ? 0x01 : 0) | (hidden ? 0x02 : 0));
    // file systems without user attributes keep nothing; that is no failure of the copy
    ::setxattr(host.c_str(), "user.dos.attrib", &attrib, 1, 0);
    return true;
}
