/*
 * Answers numbered system queries and commands from the host's clock, environment, standard output
 * and hardware link. Sys::info looks first at values placed by setInfo, then, for the tick, at an
 * injected source, and only then at the host. sysLock guards both the overrides and the source,
 * while the end request is a separate atomic flag that requestEnd sets and CMD_END_REQUESTED
 * polls. Platform places paths below a root directory and creates directories.
 */
#include "Sys.h"
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <sched.h>
#include "Thd.h"
#include "hwlink/HwLink.h"
#include "hwlink/MachineDesc.h"

namespace {
std::mutex sysLock;
std::map<u32, u64>& overrides() {
    static std::map<u32, u64> m;
    return m;
}
std::function<u64()>& tickSource() {
    static std::function<u64()> f;
    return f;
}
std::atomic<bool> endRequested{false};

u64 realTick() {
    using namespace std::chrono;
    // The steady clock does not jump when the wall clock is set. Milliseconds match the 1000
    // reported for INFO_TICKS_PER_SECOND.
    return u64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}

u64 Sys::info(u32 item) {
    {
        std::lock_guard<std::mutex> g(sysLock);
        auto it = overrides().find(item);
        if (it != overrides().end()) return it->second;
        // The source runs with sysLock held, so it must not call info, setInfo or setTickSource
        // itself: the mutex is not recursive.
        if (item == INFO_TICK && tickSource()) return tickSource()();
    }
    switch (item) {
    case INFO_TICK: return realTick();
    case INFO_TICKS_PER_SECOND: return 1000;
    case INFO_IRQ_LINES: return HwLink::get() ? hwlink::IRQ_LINES : 0;
    case INFO_HW_SKIP_MASK: {
        // Booted, the machine description says what to leave alone.
        const char* machine = std::getenv("VELNAR_MACHINE");
        if (!machine || !*machine) return 0;
        static std::mutex once;
        static std::string loadedFrom;
        static u32 mask = 0;
        std::lock_guard<std::mutex> g(once);
        // Loads again only when the variable names another description than last time. A failed
        // load is remembered too, as mask 0.
        if (loadedFrom != machine) {
            MachineDesc d;
            std::string error;
            mask = MachineDesc::load(machine, &d, &error) ? d.hwMask : 0;
            loadedFrom = machine;
        }
        return mask;
    }
    case INFO_HOSTED: {
        const char* machine = std::getenv("VELNAR_MACHINE");
        return machine && *machine ? 0 : 1;
    }
    case INFO_COMMAND_LINE: return 0;
    default: return 0;
    }
}

u64 Sys::command(u32 code, u64 arg) {
    switch (code) {
    case CMD_PUT_CHAR: {
        char c = char(arg);
        std::fwrite(&c, 1, 1, stdout);
        return 1;
    }
    case CMD_YIELD: sched_yield(); return 0;
    case CMD_EXIT:
        // _Exit runs no destructors or exit handlers, so buffered output is pushed out first. Only
        // the low 8 bits become the status: 256 exits with 0.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(int(arg & 0xFF));
    case CMD_END_REQUESTED: return endRequested.load() ? 1 : 0;
    default: return 0;
    }
}

void Sys::setInfo(u32 item, u64 value) {
    std::lock_guard<std::mutex> g(sysLock);
    overrides()[item] = value;
}

void Sys::returnFreedMemory() {
    // A fixed threshold: the allocator's own one rises with every large block
    // freed, after which such blocks stay in its arenas, one set per thread.
    mallopt(M_MMAP_THRESHOLD, 0x20000);
}

void Sys::clearInfo(u32 item) {
    std::lock_guard<std::mutex> g(sysLock);
    overrides().erase(item);
}

void Sys::setTickSource(std::function<u64()> source) {
    std::lock_guard<std::mutex> g(sysLock);
    tickSource() = std::move(source);
}

void Sys::requestEnd() { endRequested.store(true); }

std::string Platform::root() {
    const char* r = std::getenv("VELNAR_ROOT");
    if (r && *r) return r;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/duplora";
}

std::string Platform::hostPath(const char* platformPath) {
    std::string p = platformPath ? platformPath : "";
    // A leading slash is added where missing, so "a/b" and "/a/b" give the same host path.
    if (p.empty() || p[0] != '/') p = "/" + p;
    return root() + p;
}

bool Platform::makeDirs(const std::string& dir, u32 mode) {
    if (dir.empty()) return false;
    std::string part;
    for (size_t i = 0; i <= dir.size(); ++i) {
        // Creates each prefix in turn: "/a/b" tries "/a", then "/a/b". The empty part before a
        // leading slash is skipped.
        if (i == dir.size() || dir[i] == '/') {
            if (!part.empty() && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
        if (i < dir.size()) part += dir[i];
    }
    // mkdir reports EEXIST for a plain file as well, so only this check shows that a directory is
    // there.
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
