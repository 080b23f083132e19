/*
 * Starts programs, numbers their runs so that a caller can wait for one later, and keeps this
 * program's own arguments. Both create and call go through start, which tries the program table
 * first and then the install's own folder. A created run stays in a map under runLock until wait
 * has seen its end; call waits at once and stores nothing.
 */
#include "Binary.h"
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {
std::mutex runLock;
u32 lastRun = 0;
// A static inside the function is built on first use, whatever order other files' statics are set
// up in.
std::map<u32, Ref<ProgramRun>>& runs() {
    static std::map<u32, Ref<ProgramRun>> m;
    return m;
}

// Our own programs ("ehcihost.exe", "atasvc.srv") are in the program folder,
// by their name without the suffix.
std::string ownProgram(const Ref<String>& program) {
    if (!program) return std::string();
    std::string name = program->toLower()->str();
    for (const char* suffix : {".exe", ".srv"})
        if (name.size() > 4 && name.compare(name.size() - 4, 4, suffix) == 0) name.resize(name.size() - 4);
    // A slash or a leading dot could lead out of the program folder. A bare ".exe" is too short to
    // be stripped above and is refused here for its dot.
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return std::string();
    std::string path = Binary::programFolder() + "/" + name;
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

std::mutex argLock;
std::vector<std::string>& programArgs() {
    static std::vector<std::string> v;
    return v;
}

Ref<ProgramRun> start(const Ref<String>& program, const Ref<String>* args, u32 argCount) {
    const ProgramRow* row = findProgram(program);
    std::string path = row ? HostProcess::find(row->hostName) : ownProgram(program);
    if (path.empty()) return nullptr;
    std::vector<std::string> list;
    // A null argument becomes an empty string, so that later ones keep their positions.
    for (u32 i = 0; args && i < argCount; ++i) list.push_back(args[i] ? args[i]->str() : std::string());
    if (row && row->launch) return row->launch(path, list);
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), list.begin(), list.end());
    return HostProcess::spawn(path, argv);
}
}  // namespace

u32 Binary::create(const Ref<String>& program, u32, const Ref<String>* args, u32 argCount) {
    Ref<ProgramRun> run = start(program, args, argCount);
    if (!run) return 0;
    std::lock_guard<std::mutex> g(runLock);
    // 0 means failure to the caller, so a counter that wraps moves on to 1.
    if (++lastRun == 0) ++lastRun;
    runs()[lastRun] = run;
    return lastRun;
}

u32 Binary::create(const char* program, u32 priority, const Ref<String>* args, u32 argCount) {
    return create(String::create(program ? program : ""), priority, args, argCount);
}

s32 Binary::call(const Ref<String>& program, u32, const Ref<String>* args, u32 argCount) {
    Ref<ProgramRun> run = start(program, args, argCount);
    if (!run) return -1;
    run->wait(ALL_ONES32);
    return run->exitStatus();
}

s32 Binary::wait(u32 number, u32 timeoutMs) {
    Ref<ProgramRun> run;
    {
        std::lock_guard<std::mutex> g(runLock);
        auto it = runs().find(number);
        if (it == runs().end()) return -1;
        // The copied Ref keeps the run alive and lets the long wait below happen without the lock,
        // so that other threads can still create and wait.
        run = it->second;
    }
    if (!run->wait(timeoutMs)) return -2;
    std::lock_guard<std::mutex> g(runLock);
    runs().erase(number);
    return run->exitStatus();
}

void Binary::setArgs(int argc, char** argv) {
    std::lock_guard<std::mutex> g(argLock);
    programArgs().clear();
    for (int i = 0; i < argc; ++i) programArgs().push_back(argv[i] ? argv[i] : "");
}

u32 Binary::argCount() {
    std::lock_guard<std::mutex> g(argLock);
    return u32(programArgs().size());
}

Ref<String> Binary::arg(u32 index) {
    std::lock_guard<std::mutex> g(argLock);
    return index < programArgs().size() ? String::create(programArgs()[index]) : nullptr;
}
