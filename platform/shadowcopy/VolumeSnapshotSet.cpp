/*
 * Makes reflink clones of volumes that lie inside image files. For each path create() finds the
 * hosted volume by its drive letter and add() clones that range of the image into a hidden file
 * beside it. The set remembers which path belongs to which clone file and deletes the files when
 * it goes, so clone paths are valid only while the set is held.
 */
#include "VolumeSnapshotSet.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "../windiskadmin/W32BlockDevAdmin2.h"

namespace {
struct Clone {
    std::string volumePath;
    std::string file;
};

class SnapshotSetImpl final : public VolumeSnapshotSet {
public:
    ~SnapshotSetImpl() override {
        for (const Clone& c : clones) unlink(c.file.c_str());
    }
    Ref<String> shadowPath(const Ref<String>& volumePath) override {
        // Matches against the path text as it was given to create().
        for (const Clone& c : clones)
            if (volumePath && volumePath->equals(c.volumePath.c_str())) return String::create(c.file);
        return nullptr;
    }
    // Clones the volume's range of its image file into a new file beside it.
    bool add(const Ref<String>& path, const HostVolume& v, VolumeSnapshotSetError* error) {
        // Reads errno for both code and text, so errno must still be that of the failed step when
        // this runs.
        auto fail = [&](const std::string& why) {
            if (error) {
                error->code = u32(errno);
                error->text = why + ": " + std::strerror(errno);
            }
            return false;
        };
        struct stat st;
        if (stat(v.drivePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            errno = EOPNOTSUPP;
            return fail("not an image file");
        }
        int src = open(v.drivePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (src < 0) return fail("open");
        size_t slash = v.drivePath.rfind('/');
        std::string dir = slash == std::string::npos ? "." : v.drivePath.substr(0, slash);
        std::string name = slash == std::string::npos ? v.drivePath : v.drivePath.substr(slash + 1);
        // The clone must be in the image's own file system, as a reflink cannot cross to another.
        std::string tmpl = dir + "/." + name + ".snapshot-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        int dst = mkstemp(buf.data());  // mode 0600
        if (dst < 0) {
            close(src);
            return fail("create");
        }
        std::string file(buf.data());
        struct file_clone_range r;
        r.src_fd = src;
        // Start and length count 512-byte sectors: start 2048 becomes offset 1048576. The clone
        // itself begins with the volume's first sector.
        r.src_offset = v.start * 512;
        r.src_length = v.length * 512;
        r.dest_offset = 0;
        bool ok = ioctl(dst, FICLONERANGE, &r) == 0;
        // The close and unlink calls below may change errno, and fail() needs the one from the
        // ioctl.
        int saved = errno;
        close(src);
        close(dst);
        if (!ok) {
            unlink(file.c_str());
            errno = saved;
            return fail("clone");
        }
        clones.push_back({path->str(), file});
        return true;
    }

private:
    std::vector<Clone> clones;
};
}

Ref<VolumeSnapshotSet> VolumeSnapshotSet::create(const std::vector<Ref<String>>& paths, VolumeSnapshotSetError* error) {
    std::vector<HostVolume> volumes = W32BlockDevAdmin2::create(1)->volumes();
    Ref<SnapshotSetImpl> set(new SnapshotSetImpl());
    for (const Ref<String>& p : paths) {
        if (!p || p->length() < 1) return nullptr;
        char letter = char(p->toUpper()->charAt(0));
        const HostVolume* found = nullptr;
        for (const HostVolume& v : volumes)
            if (v.letter == letter && v.dir.empty()) found = &v;
        if (!found) {
            if (error) error->text = "no such volume";
            return nullptr;
        }
        // One failure gives up the whole set; dropping it deletes the clones already made.
        if (!set->add(p, *found, error)) return nullptr;
    }
    return set;
}
