/*
 * Creates files and folders by path on top of the handle calls: createLeaf opens the parent and
 * creates one item in it, and createFolders repeats that from the root down.
 */
#include "VolumeFiles.h"

bool createLeaf(const Ref<VolumeFiles>& files, const Ref<String>& path, u32 kind) {
    const std::string& p = path->str();
    size_t at = p.rfind(files->separator());
    Ref<String> folder = String::create(at == std::string::npos ? "" : p.substr(0, at));
    u32 dir = files->open(folder, VolumeFiles::KIND_DIRECTORY, true);
    if (!dir) return false;
    files->create(dir, String::create(at == std::string::npos ? p : p.substr(at + 1)), kind);
    files->close(dir);
    return true;
}

bool createFolders(const Ref<VolumeFiles>& files, const Ref<String>& path) {
    const std::string& p = path->str();
    size_t last = p.rfind(files->separator());
    if (last == std::string::npos) return true;
    // bounded: each round moves past one separator
    for (size_t j = p.find(files->separator()); j != std::string::npos; j = p.find(files->separator(), j + 1))
        if (j > 0 && p[j - 1] != files->separator() &&
            !createLeaf(files, String::create(p.substr(0, j)), VolumeFiles::KIND_DIRECTORY))
            return false;
    // createLeaf does not report a failed create, so opening the deepest folder proves that it
    // exists: for "a\b\c" that is "a\b".
    u32 dir = files->open(String::create(p.substr(0, last)), VolumeFiles::KIND_DIRECTORY, true);
    if (!dir) return false;
    files->close(dir);
    return true;
}
