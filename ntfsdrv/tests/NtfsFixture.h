#pragma once
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>
#include "ntfsdrv/NTFileSystem.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "tests/support/TestSupport.h"

// Volumes made by the real tools, and small helpers over a mounted FileSys.
namespace ntfsfixture {

using testsupport::runTool;

// mkntfs on a new image file of that many MiB; extra arguments go to mkntfs.
inline bool makeVolume(const std::string& image, u32 mib, const std::string& label,
                       const std::vector<std::string>& extra = {}) {
    if (!testsupport::makeSparseFile(image, u64(mib) << 20)) return false;
    std::vector<std::string> argv = {"mkntfs", "-q", "-F", "-f", "-L", label};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(image);
    return runTool(argv).status == 0;
}

// True when ntfs-3g can mount here (FUSE present).
inline bool canMount() { return access("/dev/fuse", R_OK | W_OK) == 0 && testsupport::haveTool("ntfs-3g"); }

// Mounts the image with ntfs-3g on dir, runs the bash script with the mount
// point as $1, and unmounts.
inline bool withMount(const std::string& image, const std::string& dir, const std::string& options,
                      const std::string& script) {
    mkdir(dir.c_str(), 0700);
    std::vector<std::string> argv = {"ntfs-3g"};
    if (!options.empty()) {
        argv.push_back("-o");
        argv.push_back(options);
    }
    argv.push_back(image);
    argv.push_back(dir);
    if (runTool(argv).status != 0) return false;
    testsupport::ToolResult r = runTool({"bash", "-c", script, "fixture", dir});
    bool unmounted = runTool({"umount", dir}).status == 0;
    return r.status == 0 && unmounted;
}

// mkntfs on a new image, then the script run over it mounted by ntfs-3g with
// the options; mountDir is the mount point.
inline bool makeFilledVolume(const std::string& image, const std::string& mountDir, u32 mib, const std::string& label,
                             const std::string& options, const std::string& script,
                             const std::vector<std::string>& extra = {}) {
    return makeVolume(image, mib, label, extra) && withMount(image, mountDir, options, script);
}

// Mounts the image file through the engine's device type.
inline Ref<FileSys> mountImage(const std::string& image, bool writable = false) {
    Ref<FileBlockDev> dev = FileBlockDev::create(image, writable);
    if (!dev) return nullptr;
    return NTFileSystem::create(dev, writable);
}

// Names of a directory as the driver lists them, in order.
inline std::vector<std::string> listDir(const Ref<FileSys>& fs, const std::string& path) {
    std::vector<std::string> names;
    u32 h = fs->openPath(String::create(path), FileSys::KIND_DIRECTORY, false);
    if (!h) return names;
    for (u32 i = 0; i < fs->entryCount(h); i++) {
        Ref<ItemInfo> item = fs->entry(h, i);
        if (item) names.push_back(item->name()->str());
    }
    fs->close(h);
    return names;
}

// Names that ntfsls prints for a directory, in order, without "." and "..".
inline std::vector<std::string> ntfsls(const std::string& image, const std::string& path) {
    std::vector<std::string> names;
    std::istringstream in(runTool({"bash", "-c", "ntfsls -f -p \"$1\" \"$2\" 2>/dev/null", "ls", path, image}).output);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "." && line != "..") names.push_back(line);
    return names;
}

// A whole file read through the driver in pieces; false when it cannot be opened.
inline bool readWhole(const Ref<FileSys>& fs, const std::string& path, std::string& out, u32 piece = 65536) {
    u32 h = fs->openPath(String::create(path), FileSys::KIND_FILE, false);
    if (!h) return false;
    u64 size = fs->size(h);
    out.assign(size, '\0');
    u64 pos = 0;
    while (pos < size) {
        u32 n = u32(std::min<u64>(piece, size - pos));
        u32 got = fs->read(h, &out[pos], pos, n);
        if (got == 0) break;
        pos += got;
    }
    out.resize(pos);
    fs->close(h);
    return pos == size;
}

// ntfscat's output for a file.
inline std::string ntfscat(const std::string& image, const std::string& path) {
    return runTool({"bash", "-c", "ntfscat -f \"$1\" \"$2\" 2>/dev/null", "cat", image, path}).output;
}

}  // namespace ntfsfixture
