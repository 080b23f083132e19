/*
 * Determines which host drives are offered, describes them from sysfs and opens them as block
 * devices with identifying texts. currentSetting takes the drives from the environment or from a
 * scan of sysfs. For a block device, openDrive goes through sysBlockDir to the disk's folder and
 * through describeSysBlock to its facts, which driveInformation turns into text; an image file
 * gets fixed facts instead. The sysfs root and the drive wrapper hold for the whole process, each
 * behind its own mutex, and a change affects later calls.
 */
#include "HostDrives.h"
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include "../blockdevsvc/FileBlockDev.h"
#include "../textio/StrConv.h"

namespace {
std::mutex rootLock;
// Callers hold rootLock while they use the reference. An empty string stands for the default root.
std::string& rootSetting() {
    static std::string r;
    return r;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// The first line of a small sysfs file, trimmed; "" when it cannot be read.
std::string readSysFile(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    if (!f || !std::getline(f, line)) return "";
    return trim(line);
}

// Text that does not parse counts as 0, so a missing sysfs value ends up as a zero in the
// controller path.
u64 parseHex(const std::string& text) {
    bool ok = false;
    u64 v = StrConv::num(text.c_str(), 16, &ok);
    return ok ? v : 0;
}

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The digit keeps longer words out: "ata1" matches "ata", while "ata" alone or "ata_port" does
// not.
bool startsWithDigitAfter(const std::string& s, const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    return s.size() > n && s.compare(0, n, prefix) == 0 && s[n] >= '0' && s[n] <= '9';
}

// "dddd:bb:dd.f", the name of a PCI function's folder.
bool isPciAddress(const std::string& s) {
    if (s.size() != 12 || s[4] != ':' || s[7] != ':' || s[10] != '.') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i == 4 || i == 7 || i == 10) continue;
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// Splits at slashes and drops empty parts: "/sys//block/" gives "sys" and "block".
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

std::string hexText(u64 v) { return StrConv::hex(v)->str(); }

std::mutex wrapperLock;
HostDrives::DriveWrapper& wrapperSetting() {
    static HostDrives::DriveWrapper w;
    return w;
}
}

void HostDrives::setDriveWrapper(DriveWrapper wrapper) {
    std::lock_guard<std::mutex> g(wrapperLock);
    wrapperSetting() = std::move(wrapper);
}

// "c=/srv, /dev/sdb,,disk.img" gives the folder /srv as volume C and two drives: 0 is /dev/sdb and
// 1 is disk.img.
DriveSetting HostDrives::parseSetting(const std::string& text) {
    DriveSetting s;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        std::string entry = trim(text.substr(at, comma - at));
        at = comma + 1;
        if (entry.empty()) continue;
        char c = entry[0];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // The length test demands something after the '='; a bare "X=" is taken as a drive name.
        if (letter && entry.size() > 2 && entry[1] == '=') {
            // Clearing bit 0x20 turns an ASCII letter into upper case: 'c' (0x63) becomes 'C'
            // (0x43).
            s.directories.push_back({char(c & ~0x20), entry.substr(2)});
        } else {
            s.drives.push_back(entry);
        }
    }
    return s;
}

DriveSetting HostDrives::currentSetting() {
    const char* v = std::getenv(SETTING);
    // A variable that is set but empty counts as a setting and offers no drives; the scan is for
    // an unset one.
    if (v) return parseSetting(v);
    DriveSetting s;
    s.drives = systemDrives();
    return s;
}

std::vector<std::string> HostDrives::systemDrives() {
    std::vector<std::string> names;
    std::string blockRoot = sysRoot() + "/block";
    DIR* d = opendir(blockRoot.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.empty() || n[0] == '.') continue;
        bool ok = false;
        u64 size = StrConv::num(readSysFile(blockRoot + "/" + n + "/size").c_str(), 10, &ok);
        if (!ok || size == 0) continue;  // empty loop and ram devices
        names.push_back(n);
    }
    closedir(d);
    // A drive's number is its place in the list, and readdir promises no order. Sorting keeps the
    // numbers the same from call to call while the disks stay the same.
    std::sort(names.begin(), names.end());
    std::vector<std::string> drives;
    for (std::string n : names) {
        std::replace(n.begin(), n.end(), '!', '/');  // sysfs writes '/' of a device name as '!'
        std::string dev = "/dev/" + n;
        // Unreadable disks take no number, so the numbering can differ between users.
        if (access(dev.c_str(), R_OK) == 0) drives.push_back(dev);
    }
    return drives;
}

void HostDrives::setSysRoot(const std::string& root) {
    std::lock_guard<std::mutex> g(rootLock);
    rootSetting() = root;
}

std::string HostDrives::sysRoot() {
    std::lock_guard<std::mutex> g(rootLock);
    return rootSetting().empty() ? std::string("/sys") : rootSetting();
}

// Looks the node up by device number, so its name does not matter. For 8:1 the link may lead to
// ".../block/sda/sda1"; that folder holds a "partition" file, so the last part is cut and
// ".../block/sda" is returned.
std::string HostDrives::sysBlockDir(const std::string& devicePath) {
    struct stat st;
    if (stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return "";
    std::string link =
        sysRoot() + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    std::string dir = realPath(link);
    if (dir.empty()) return "";
    // A partition's folder lies inside its disk's.
    if (access((dir + "/partition").c_str(), F_OK) == 0) dir = dir.substr(0, dir.rfind('/'));
    return dir;
}

SysDriveFacts HostDrives::describeSysBlock(const std::string& blockDir) {
    SysDriveFacts f;
    // The link in /sys/block says nothing about the controller; the resolved path names each bus
    // on the way to the disk, and the searches below rely on that.
    std::string dir = realPath(blockDir);
    if (dir.empty()) dir = blockDir;
    std::vector<std::string> parts = components(dir);

    // The outer trim removes the joining blank when vendor or model is missing.
    std::string model = trim(readSysFile(dir + "/device/vendor") + " " + readSysFile(dir + "/device/model"));
    f.model = !model.empty() ? model : (parts.empty() ? std::string("disk") : parts.back());
    f.removable = readSysFile(dir + "/removable") == "1";

    // The PCI function nearest to the disk.
    std::string pciDir, pciName;
    std::string walk;
    // Each match overwrites the one before, so behind a PCI bridge the last function on the path,
    // the one closest to the disk, remains.
    for (const std::string& p : parts) {
        walk += "/" + p;
        if (isPciAddress(p)) {
            pciDir = walk;
            pciName = p;
        }
    }
    bool usb = false, fw = false, ata = false, nvme = false, scsi = false, virtio = false, mmc = false, virt = false;
    // Several flags may be set for one disk, since a path shows the layers above it as well; the
    // chain after the loop settles which one counts.
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        usb |= p.compare(0, 3, "usb") == 0;
        fw |= p == "firewire" || startsWithDigitAfter(p, "fw");
        ata |= startsWithDigitAfter(p, "ata");
        nvme |= p.compare(0, 4, "nvme") == 0;
        scsi |= startsWithDigitAfter(p, "host") && i + 1 < parts.size() && parts[i + 1].compare(0, 6, "target") == 0;
        virtio |= startsWithDigitAfter(p, "virtio");
        mmc |= startsWithDigitAfter(p, "mmc");
        virt |= p == "virtual";
    }
    // The order of the tests matters. A SATA disk has "ata1" as well as "host0/target..." in its
    // path and would pass for SCSI if that were tested first; USB disks also have SCSI parts. For
    // ata the PCI class decides: 0x010601 shifted right by 8 is 0x0106, hence AHCI, and other
    // values give IDE.
    std::string kind = "BLOCK";
    if (usb) kind = "USB";
    else if (fw) kind = "FW";
    else if (ata) kind = (parseHex(readSysFile(pciDir + "/class")) >> 8) == 0x0106 ? "AHCI" : "IDE";
    else if (nvme) kind = "NVME";
    else if (scsi) kind = "SCSI";
    else if (virtio) kind = "VIRTIO";
    else if (mmc) kind = "MMC";
    else if (virt) kind = "VIRTUAL";

    u64 slot = 0, bus = 0, device = 0, function = 0, vendorId = 0, deviceId = 0;
    // Without a PCI function, as for virtual disks, all six numbers stay 0.
    if (!pciName.empty()) {
        // For "0000:00:1f.2" the pieces are 0000, 00, 1f and 2, read as hexadecimal.
        slot = parseHex(pciName.substr(0, 4));
        bus = parseHex(pciName.substr(5, 2));
        device = parseHex(pciName.substr(8, 2));
        function = parseHex(pciName.substr(11, 1));
        vendorId = parseHex(readSysFile(pciDir + "/vendor"));
        deviceId = parseHex(readSysFile(pciDir + "/device"));
    }
    // Seven parts joined by slashes; the fixed paths in openDrive keep the same shape.
    f.controllerPath = kind + "/" + hexText(slot) + "/" + hexText(bus) + "/" + hexText(device) + "/" +
                       hexText(function) + "/" + hexText(vendorId) + "/" + hexText(deviceId);
    return f;
}

std::string HostDrives::driveInformation(u32 number, const std::string& model, u64 bytes, bool removable) {
    // Whole mebibytes, rounded down: 500107862016 bytes give 476940. A larger count than 32 bits
    // hold is capped, not wrapped.
    u64 mb = bytes / 1048576;
    if (mb > ALL_ONES32) mb = ALL_ONES32;
    std::string line1;
    for (char c : model) line1 += (c == '\n' || c == '\r') ? ' ' : c;  // one line, whatever the model says
    return line1 + "\n" + "physical\n" + "\n" +                        // a disk lies on no other disk
           std::to_string(number) + "\n" + "\n" +                      // no mount path
           "\n" + "N/A\n" +                                            // a whole disk has no file system ...
           "N/A\n" +                                                   // ... and no label
           std::to_string(mb) + "\n" + "0\n" + (removable ? "2" : "3");
}

Ref<BlockDev> HostDrives::openDrive(u32 number, const std::string& path) {
    Ref<FileBlockDev> dev = FileBlockDev::create(path, true);
    // A drive that refuses writing is still offered, read-only.
    if (!dev) dev = FileBlockDev::create(path, false);
    if (!dev) return nullptr;
    SysDriveFacts facts;
    if (dev->isBlockDevice()) {
        std::string dir = sysBlockDir(path);
        if (!dir.empty()) {
            facts = describeSysBlock(dir);
        } else {
            // A block device without a sysfs folder is named by its path and gets a neutral
            // controller.
            facts.model = path;
            facts.controllerPath = "BLOCK/0/0/0/0/0/0";
        }
    } else {
        size_t slash = path.rfind('/');
        // Just the file name is shown: "/data/a.img" becomes "Image a.img".
        facts.model = "Image " + (slash == std::string::npos ? path : path.substr(slash + 1));
        facts.controllerPath = "FILE/0/0/0/0/0/0";
    }
    std::string info = driveInformation(number, facts.model, dev->blockCount() * dev->blockSize(), facts.removable);
    dev->setTexts(String::create(path), String::create(facts.controllerPath), String::create(info), String::create(""),
                  String::create(""));
    DriveWrapper wrap;
    {
        // The wrapper is copied under the lock and called after its release, so it may call
        // setDriveWrapper itself without a deadlock.
        std::lock_guard<std::mutex> g(wrapperLock);
        wrap = wrapperSetting();
    }
    return wrap ? wrap(number, dev) : Ref<BlockDev>(dev);
}
