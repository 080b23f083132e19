/*
 * Guards byte ranges of image files against use by two parties at once. lockFileRange first asks
 * loopDeviceHolds, which walks sysfs for loop devices backed by the same file whose mapped bytes
 * overlap the range and which are mounted or held, and only then requests the kernel lock through
 * setRangeLock. The small readers at the top turn a missing sysfs entry into an empty string, a
 * zero or an empty list, so that a loop device without a backing file is simply passed over.
 */
#include "FileLocks.h"
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "../system/Mem.h"

namespace {

std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Takes the leading digits only; an empty or missing file gives 0, which the caller takes as no
// offset or no size limit.
u64 readNumber(const std::string& path) {
    std::string s = readLine(path);
    u64 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + u64(c - '0');
    }
    return v;
}

// Names that begin with a dot are left out: "." and ".." would otherwise make an empty holders
// folder look occupied.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// The "major:minor" numbers that some mount of this host stands on.
std::vector<std::string> mountedDevices() {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    // The third field is the device number: a line beginning "40 25 7:3" yields "7:3", the same
    // form that a sysfs dev file holds.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (fields >> id >> parent >> numbers) out.push_back(numbers);
    }
    return out;
}

// The loop device (sysfs folder dir) or a partition of it is mounted or held.
bool inUse(const std::string& dir, const std::string& name, const std::vector<std::string>& mounted) {
    // Partitions are subfolders named after the device, such as loop1p2 under loop1, and each has
    // its own holders folder and device number.
    std::vector<std::string> nodes{dir};
    for (const std::string& e : entries(dir))
        if (e.rfind(name + "p", 0) == 0) nodes.push_back(dir + "/" + e);
    for (const std::string& n : nodes) {
        if (!entries(n + "/holders").empty()) return true;
        std::string numbers = readLine(n + "/dev");
        for (const std::string& m : mounted)
            if (!numbers.empty() && m == numbers) return true;
    }
    // a claim that neither sysfs nor the mounts show, such as another exclusive open
    int fd = open(("/dev/" + name).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK);
    // The open itself was the test, so the exclusive claim is given back at once.
    if (fd >= 0) {
        close(fd);
        return false;
    }
    // Only EBUSY proves another claim; a failure for another reason, such as a missing node, does
    // not count as use.
    return errno == EBUSY;
}

}  // namespace

bool loopDeviceHolds(int fd, u64 offset, u64 length) {
    struct stat file;
    if (length == 0 || fstat(fd, &file) != 0) return false;
    std::vector<std::string> mounted;
    bool mountsRead = false;
    for (const std::string& name : entries("/sys/block")) {
        if (name.rfind("loop", 0) != 0) continue;
        std::string dir = "/sys/block/" + name;
        std::string backing = readLine(dir + "/loop/backing_file");
        if (backing.empty()) continue;
        struct stat b;
        // Compared by device and inode, so a file reached through another path or a link still
        // matches.
        if (stat(backing.c_str(), &b) != 0 || b.st_dev != file.st_dev || b.st_ino != file.st_ino) continue;
        u64 start = readNumber(dir + "/loop/offset"), limit = readNumber(dir + "/loop/sizelimit");
        u64 size = u64(file.st_size);
        // Without a size limit the mapping runs to the file's end; a start beyond that end gives
        // end == start instead of a value below start.
        u64 end = limit ? start + limit : (size > start ? size : start);
        // Both ranges are half-open, so neighbours do not collide: a mapping of [1024, 2048)
        // leaves a request at offset 2048 alone.
        if (end <= offset || start >= offset + length) continue;
        if (!mountsRead) {
            mounted = mountedDevices();
            mountsRead = true;
        }
        if (inUse(dir, name, mounted)) return true;
    }
    return false;
}

namespace {

// Does not wait: a conflicting lock makes it fail at once. The struct is zeroed because
// open-file-description locks require l_pid to be 0.
bool setRangeLock(int fd, short type, u64 start, u64 length) {
    struct flock fl;
    Mem::zero(&fl, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(start);
    fl.l_len = off_t(length);
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

bool lockFileRange(int fd, bool writable, u64 start, u64 length) {
    struct stat st;
    // loopDeviceHolds takes length 0 as an empty range, so "to the end" becomes a byte count for
    // it: start 4096 in a file of 10000 bytes gives 5904. The lock below still gets the 0, which
    // also covers bytes appended later.
    u64 span = length ? length : (fstat(fd, &st) == 0 && u64(st.st_size) > start ? u64(st.st_size) - start : 0);
    if (loopDeviceHolds(fd, start, span)) return false;
    return setRangeLock(fd, writable ? F_WRLCK : F_RDLCK, start, length);
}

void unlockFileRange(int fd, u64 start, u64 length) { setRangeLock(fd, F_UNLCK, start, length); }
