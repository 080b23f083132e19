/*
 * Finds host programs, starts them with posix_spawn and reaps them. spawn prepares the child's
 * descriptors and signal state, then hands the process id to a SpawnedRun, which owns it from
 * there on. Its ended flag marks that the id is used up: the system may give a reaped id to
 * another process, so it is not waited for again.
 */
#include "ProgramRun.h"
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "platform/system/Thd.h"

extern char** environ;

namespace {

// Owns one child process. A wait holds the lock for its whole length, so exitStatus and processId
// called from another thread block until it returns.
class SpawnedRun : public ProgramRun {
public:
    explicit SpawnedRun(pid_t p) : pid(p) {}

    bool wait(u32 timeoutMs) override {
        std::lock_guard<std::mutex> g(lock);
        if (ended) return true;
        u32 waited = 0;
        for (;;) {
            int st = 0;
            pid_t r = waitpid(pid, &st, timeoutMs == ALL_ONES32 ? 0 : WNOHANG);
            if (r == pid) {
                // An exit with 3 gives 3; a kill by signal 9 gives 137.
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
                ended = true;
                return true;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {  // not our child any more: nothing left to wait for
                status = -1;
                ended = true;
                return true;
            }
            // Polls in steps of 10 ms: a time-out of 25 gives up once waited is 30, and 0 looks
            // just once.
            if (waited >= timeoutMs) return false;
            Thd::sleep(10);
            waited += 10;
        }
    }

    s32 processId() override {
        std::lock_guard<std::mutex> g(lock);
        return ended ? -1 : s32(pid);
    }

    s32 exitStatus() override {
        std::lock_guard<std::mutex> g(lock);
        return ended ? status : -1;
    }

    ~SpawnedRun() override {
        // A program nobody waited for is still reaped, so that it leaves no zombie.
        if (!ended) {
            int st;
            // This blocks until the child ends, so dropping the last Ref to a running program
            // waits for it.
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        }
    }

private:
    pid_t pid;
    std::mutex lock;
    bool ended = false;
    s32 status = -1;
};

}  // namespace

std::string HostProcess::find(const std::string& name) {
    if (name.empty()) return name;
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
    static const char* const dirs[] = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};
    for (const char* d : dirs) {
        std::string p = std::string(d) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return std::string();
}

Ref<ProgramRun> HostProcess::spawn(const std::string& path, const std::vector<std::string>& argv, int in, int out,
                                   int err) {
    if (path.empty() || argv.empty()) return nullptr;
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on the copy, so the child keeps 0, 1 and 2 while devNull itself
    // closes at exec. The caller's descriptors stay the caller's to close.
    posix_spawn_file_actions_adddup2(&fa, in >= 0 ? in : devNull, 0);
    posix_spawn_file_actions_adddup2(&fa, out >= 0 ? out : devNull, 1);
    posix_spawn_file_actions_adddup2(&fa, err >= 0 ? err : devNull, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with the default signal dispositions and mask.
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    // A signal that this process ignores would otherwise stay ignored in the child across exec.
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&reset, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &reset);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    // These pointers borrow the strings of argv, which must stay unchanged until posix_spawn
    // returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(devNull);
    if (rc != 0) return nullptr;
    return Ref<ProgramRun>(new SpawnedRun(pid));
}
