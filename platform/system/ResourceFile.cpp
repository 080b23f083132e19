/*
 * Loads a resource into a string from the embedded file of that name, and from the host path only
 * when there is none; an embedded file that is too large or unreadable fails without a look at the
 * host.
 */
#include "ResourceFile.h"
#include <fstream>
#include "EmbFile.h"

bool ResourceFile::read(const std::string& name, size_t maxBytes, std::string& out, std::string& why) {
    out.clear();
    if (Ref<EmbFile> e = EmbFile::open(name.c_str())) {
        if (e->size() > maxBytes) {
            why = "too large";
            return false;
        }
        out.resize(size_t(e->size()));
        if (e->read(out.data(), u32(out.size())) != out.size()) {
            why = "cannot be read";
            return false;
        }
        return true;
    }
    std::ifstream f(name, std::ios::binary);
    if (!f) {
        why = "not found";
        return false;
    }
    char buf[65536];
    while (f) {
        f.read(buf, sizeof buf);
        out.append(buf, size_t(f.gcount()));
        // Tested after each chunk, so an oversized file is given up without being read to its end.
        if (out.size() > maxBytes) {
            out.clear();
            why = "too large";
            return false;
        }
    }
    return true;
}
