/*
 * Loads plug-in libraries by bare name, looks up their exports and derives the install's folders
 * from the running executable. Both load and info go through handleOf, which cleans and checks the
 * name, then returns the kept handle or opens the file. Handles are not closed here, so an address
 * from info stays usable.
 */
#include <dlfcn.h>
#include <limits.h>
#include <map>
#include <mutex>
#include <strings.h>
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

// The platform's names may carry ".dll"; the file is lib<name>.so.
std::string baseName(const Ref<String>& library) {
    std::string n = library ? library->str() : std::string();
    if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".dll") == 0) n.resize(n.size() - 4);
    return n;
}

void* handleOf(const Ref<String>& library) {
    std::string name = baseName(library);
    if (!plainName(name)) return nullptr;
    // Held across dlopen, so that two threads asking for one name open it once. A library's
    // initialisers must therefore not call load or info.
    std::lock_guard<std::mutex> g(libraryLock);
    auto it = libraries().find(name);
    if (it != libraries().end()) return it->second;
    void* h = nullptr;
    for (const std::string& folder : {Binary::programFolder(), Binary::libraryFolder()}) {
        std::string path = folder + "/lib" + name + ".so";
        if (access(path.c_str(), R_OK) != 0) continue;
        h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The first folder with a readable file decides, even when that file fails to load. A
        // failure is not stored, so a later call tries again.
        break;
    }
    if (h) libraries()[name] = h;
    return h;
}
}  // namespace

std::string Binary::programFolder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, size_t(n));
    size_t slash = path.rfind('/');
    // "/opt/x/bin/tool" gives "/opt/x/bin". A program directly under the root gives an empty
    // string, to which "/" and a name can still be added.
    return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "" : ".") : path.substr(0, slash);
}

std::string Binary::libraryFolder() {
    std::string bin = programFolder();
    size_t slash = bin.rfind('/');
    return (slash == std::string::npos ? std::string(".") : bin.substr(0, slash)) + "/lib";
}

bool Binary::load(const Ref<String>& library) { return handleOf(library) != nullptr; }

void* Binary::info(const Ref<String>& library, const char* exportName) {
    void* h = handleOf(library);
    return h && exportName ? dlsym(h, exportName) : nullptr;
}
