/*
 * Keeps a list of names as files in one host folder. Opening maps the platform path to the host
 * and makes the folder if asked. The other calls build on the stored host path, so no descriptor
 * stays open between them.
 */
#include "Directory.h"
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "../system/Sys.h"

namespace {
bool plainName(const Ref<String>& name) {
    if (!name) return false;
    std::string n = name->str();
    // A NUL inside the name would end the path early at c_str() and touch a different entry.
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}
}  // namespace

Ref<Directory> Directory::open(const char* platformPath, bool create) {
    std::string dir = Platform::hostPath(platformPath);
    struct stat st;
    bool there = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!there && !(create && Platform::makeDirs(dir))) return nullptr;
    Ref<Directory> d(new Directory());
    d->folder = dir;
    return d;
}

bool Directory::addEntry(const Ref<String>& name) {
    if (!plainName(name)) return false;
    // Without O_EXCL or O_TRUNC, adding an existing name succeeds and leaves its file unchanged.
    int fd = ::open((folder + "/" + name->str()).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool Directory::removeEntry(const Ref<String>& name) {
    return plainName(name) && unlink((folder + "/" + name->str()).c_str()) == 0;
}

std::vector<std::string> Directory::entries() {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}
