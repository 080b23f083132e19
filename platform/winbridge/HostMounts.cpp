/*
 * Tells whether the host has a byte range of a drive or image file mounted, and where. viewsOf()
 * collects the block devices that show the drive's bytes: the drive itself, loop devices backed by
 * it, and the partitions of both. stateOf() drops the views outside the range and matches the
 * others with the mount records that parse() made from the kernel's table. Positions are bytes on
 * the drive, and ends are exclusive.
 */
#include "HostMounts.h"
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include "../windiskadmin/HostDrives.h"

namespace {

// Stands for an end that is not known or not limited; such a view overlaps whatever lies at or
// after its start.
constexpr u64 TO_END = ~u64(0);

// A block device that shows bytes [start, end) of the drive.
struct View {
    u32 major = 0;
    u32 minor = 0;
    u64 start = 0;
    u64 end = TO_END;
};

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The mount table writes blanks and similar characters as a backslash and three octal
        // digits: \040 gives 4 * 8 = 32, a blank. The first digit stops at 3 so that the value
        // fits a byte. Other backslashes are copied as they are.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string readLine(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    return line;
}

// On failure *out stays untouched, so the caller's starting value remains in force. The longest
// u64 has 20 decimal digits.
bool readNumber(const std::string& path, u64* out) {
    std::string s = readLine(path);
    if (s.empty() || s.size() > 20) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (!end || *end != 0) return false;
    *out = v;
    return true;
}

bool readDev(const std::string& path, u32* maj, u32* min) {
    std::string s = readLine(path);
    unsigned a = 0, b = 0;
    char tail = 0;
    // The extra %c detects trailing characters: 8:1 converts two fields and is accepted, 8:1x
    // converts three and is refused.
    if (std::sscanf(s.c_str(), "%u:%u%c", &a, &b, &tail) != 2) return false;
    *maj = a;
    *min = b;
    return true;
}

std::vector<std::string> subfolders(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (!n.empty() && n[0] != '.') out.push_back(n);
    }
    closedir(d);
    return out;
}

// The device and its partition nodes, shifted by base bytes on the drive.
void addWithPartitions(std::vector<View>* views, const std::string& dir, u64 base, u64 end) {
    View whole;
    // Without a device number no mount could be matched, so the device is left out together with
    // its partitions.
    if (!readDev(dir + "/dev", &whole.major, &whole.minor)) return;
    whole.start = base;
    whole.end = end;
    views->push_back(whole);
    for (const std::string& n : subfolders(dir)) {
        std::string sub = dir + "/" + n;
        u64 start = 0, size = 0;
        // Only partition folders hold a file of this name; the device's other folders are passed
        // over.
        if (access((sub + "/partition").c_str(), F_OK) != 0) continue;
        if (!readNumber(sub + "/start", &start) || !readNumber(sub + "/size", &size)) continue;
        if (start > TO_END / 1024 || size > TO_END / 1024 || base > TO_END / 2) continue;
        View p;
        if (!readDev(sub + "/dev", &p.major, &p.minor)) continue;
        // sysfs counts in units of 512 bytes. Start 2048 on a loop device with offset 1048576 lies
        // at 1048576 + 1048576 = 2097152 on the drive.
        p.start = base + start * 512;
        p.end = p.start + size * 512;
        views->push_back(p);
    }
}

// Same file or device as the drive.
bool sameAs(const struct stat& drive, const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    if (S_ISBLK(drive.st_mode)) return S_ISBLK(st.st_mode) && st.st_rdev == drive.st_rdev;
    return S_ISREG(st.st_mode) && st.st_dev == drive.st_dev && st.st_ino == drive.st_ino;
}

std::vector<View> viewsOf(const std::string& drivePath) {
    std::vector<View> views;
    struct stat drive;
    if (stat(drivePath.c_str(), &drive) != 0) return views;
    if (S_ISBLK(drive.st_mode)) {
        std::string dir = HostDrives::sysBlockDir(drivePath);
        if (!dir.empty()) addWithPartitions(&views, dir, 0, TO_END);
    }
    std::string block = HostDrives::sysRoot() + "/block";
    for (const std::string& n : subfolders(block)) {
        std::string dir = block + "/" + n;
        // Devices other than loop devices have no such file. The line is then empty and sameAs()
        // refuses it.
        std::string backing = readLine(dir + "/loop/backing_file");
        if (!sameAs(drive, backing)) continue;
        u64 offset = 0, limit = 0;
        readNumber(dir + "/loop/offset", &offset);
        readNumber(dir + "/loop/sizelimit", &limit);
        // A limit of 0 means no limit. Offset 1048576 with limit 4096 ends at 1052672; a sum that
        // would overflow counts as unlimited.
        u64 end = (limit && limit <= TO_END - offset) ? offset + limit : TO_END;
        addWithPartitions(&views, dir, offset, end);
    }
    return views;
}

// A mount belongs to a view by its device number, or (FUSE block mounts) by
// the device node it names as its source.
bool mountOf(const MountRecord& m, const View& v) {
    if (m.major == v.major && m.minor == v.minor) return true;
    // Sources such as tmpfs or proc are plain names, not paths, and must not be looked up in the
    // current folder.
    if (m.source.empty() || m.source[0] != '/') return false;
    struct stat st;
    return stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && major(st.st_rdev) == v.major &&
           minor(st.st_rdev) == v.minor;
}

}  // namespace

std::vector<MountRecord> HostMounts::parse(const std::string& text) {
    std::vector<MountRecord> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, root, point;
        if (!(f >> id >> parent >> dev >> root >> point)) continue;
        MountRecord m;
        unsigned a = 0, b = 0;
        char tail = 0;
        if (std::sscanf(dev.c_str(), "%u:%u%c", &a, &b, &tail) != 2) continue;
        m.major = a;
        m.minor = b;
        m.root = unescape(root);
        m.mountPoint = unescape(point);
        // optional fields end at "-"; then the type and the source
        std::string w;
        // The number of optional fields varies from line to line, so they are skipped up to the
        // separator.
        while (f >> w && w != "-") {}
        std::string type, source;
        // A record without a readable source is still kept, because its device number can match by
        // itself.
        if (w == "-" && f >> type >> source) m.source = unescape(source);
        out.push_back(m);
    }
    return out;
}

std::vector<MountRecord> HostMounts::current() {
    std::ifstream f("/proc/self/mountinfo");
    std::stringstream s;
    s << f.rdbuf();
    return parse(s.str());
}

HostMounts::State HostMounts::stateOf(const std::string& drivePath, u64 offset, u64 bytes,
                                      const std::vector<MountRecord>& mounts, std::string* mountPoint) {
    // The last byte of the range, inclusive: offset 1048576 with 512 bytes gives 1049087. A range
    // that is empty or would overflow is tested by its first byte alone.
    u64 last = bytes && bytes - 1 <= TO_END - offset ? offset + bytes - 1 : offset;
    State state = UNMOUNTED;
    std::string found;
    for (const View& v : viewsOf(drivePath)) {
        // A view that begins after the last byte or ends at or before the first does not touch the
        // range.
        if (v.start > last || (v.end != TO_END && v.end <= offset)) continue;
        for (const MountRecord& m : mounts) {
            if (!mountOf(m, v)) continue;
            // Paths below the mount point equal paths in the file system only if the view starts
            // exactly at the range and the mount shows the root. A bind mount of a subfolder, or a
            // mounted whole drive around a partition, makes the range BUSY instead.
            if (v.start == offset && m.root == "/") {
                // With several such mounts, the first in table order is taken.
                if (found.empty()) found = m.mountPoint;
            } else {
                state = BUSY;
            }
        }
    }
    // The file system's own root is reached beside any other mount of it.
    if (found.empty()) return state;
    // Written only for MOUNTED; with the other states the caller's string keeps its value.
    if (mountPoint) *mountPoint = found;
    return MOUNTED;
}
