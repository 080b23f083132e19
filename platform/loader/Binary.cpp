#include "Binary.h"
#include <map>
#include <mutex>

namespace {
std::mutex runLock;
u32 lastRun = 0;
std::map<u32, Ref<ProgramRun>>& runs() {
    static std::map<u32, Ref<ProgramRun>> m;
    return m;
}

Ref<ProgramRun> start(const Ref<String>& program, const Ref<String>* args, u32 argCount) {
    const ProgramRow* row = findProgram(program);
    if (!row) return nullptr;
    std::string path = HostProcess::find(row->hostName);
    if (path.empty()) return nullptr;
    std::vector<std::string> list;
    for (u32 i = 0; args && i < argCount; ++i) list.push_back(args[i] ? args[i]->str() : std::string());
    if (row->launch) return row->launch(path, list);
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), list.begin(), list.end());
    return HostProcess::spawn(path, argv);
}
}  // namespace

u32 Binary::create(const Ref<String>& program, u32, const Ref<String>* args, u32 argCount) {
    Ref<ProgramRun> run = start(program, args, argCount);
    if (!run) return 0;
    std::lock_guard<std::mutex> g(runLock);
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
        run = it->second;
    }
    if (!run->wait(timeoutMs)) return -2;
    std::lock_guard<std::mutex> g(runLock);
    runs().erase(number);
    return run->exitStatus();
}
