#include <dlfcn.h>
#include <limits.h>
#include <map>
#include <mutex>
#include <unistd.h>
#include "Binary.h"

namespace {
std::mutex libraryLock;
std::map<std::string, void*>& libraries() {
    static std::map<std::string, void*> m;
    return m;
}

// Only a bare name may be loaded, so that no entry of a configuration can reach
// outside the program's folder.
bool plainName(const std::string& n) {
    if (n.empty() || n.size() > 64) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

void* handleOf(const Ref<String>& library) {
    if (!library || !plainName(library->str())) return nullptr;
    std::lock_guard<std::mutex> g(libraryLock);
    auto it = libraries().find(library->str());
    if (it != libraries().end()) return it->second;
    std::string path = Binary::programFolder() + "/lib" + library->str() + ".so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) libraries()[library->str()] = h;
    return h;
}
}  // namespace

std::string Binary::programFolder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "" : ".") : path.substr(0, slash);
}

bool Binary::load(const Ref<String>& library) { return handleOf(library) != nullptr; }

void* Binary::info(const Ref<String>& library, const char* exportName) {
    void* h = handleOf(library);
    return h && exportName ? dlsym(h, exportName) : nullptr;
}
