#pragma once
#include <string>
#include <vector>
#include "platform/system/Object.h"

// One started program, as the loader keeps it until its end is collected.
class ProgramRun : public virtual Object {
public:
    ProgramRun() = default;
    // True once the program has ended (timeoutMs ALL_ONES32 waits for ever).
    virtual bool wait(u32 timeoutMs) = 0;
    // The exit status once ended: 0 success; 128 + n when killed by signal n.
    virtual s32 exitStatus() = 0;
    // The host process id while it runs; -1 when there is none.
    virtual s32 processId() { return -1; }
};

// Host programs started with an argument vector, never through a shell.
struct HostProcess {
    // The host program's path: name itself when it holds a '/', else the first
    // executable of that name in /usr/sbin, /sbin, /usr/bin, /bin. Empty when none.
    static std::string find(const std::string& name);
    // Starts path with argv (argv[0] included). Each descriptor of the child's
    // standard input, output and error is the one given, or /dev/null when -1.
    // Null when the program cannot be started.
    static Ref<ProgramRun> spawn(const std::string& path, const std::vector<std::string>& argv, int in = -1,
                                 int out = -1, int err = -1);
};
