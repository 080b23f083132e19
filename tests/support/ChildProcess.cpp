/*
 * Spawns one child at a time and owns its process id until the child is reaped. The methods share
 * `id`, which is positive while a child is unreaped and -1 otherwise, so a reaped id is not
 * signalled later. start() ends an earlier child first, and wait() ends one that overruns its
 * time.
 */
#include "ChildProcess.h"
#include "TestSupport.h"
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

bool ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& out, int passFd) {
    stop();
    if (argv.empty()) return false;
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    std::vector<std::string> all;
    for (char** p = environ; *p; ++p) {
        // The name keeps its '=', so "PATH=/x" in env replaces PATH but not a variable called
        // PATHS.
        std::string v = *p, name = v.substr(0, v.find('=') + 1);
        bool replaced = false;
        for (const std::string& s : env) replaced |= s.rfind(name, 0) == 0;
        if (!replaced) all.push_back(v);
    }
    for (const std::string& s : env) all.push_back(s);
    // Pointers are taken only after the last push_back, as a growing vector would move the
    // strings.
    for (std::string& s : all) e.push_back(s.data());
    e.push_back(nullptr);
    // dup2 onto itself would keep close-on-exec: hand over a copy above 3.
    int pass = passFd >= 0 ? fcntl(passFd, F_DUPFD_CLOEXEC, 10) : -1;
    if (passFd >= 0 && pass < 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (pass >= 0) posix_spawn_file_actions_adddup2(&fa, pass, 3);
    int rc = posix_spawnp(&id, a[0], &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    if (pass >= 0) close(pass);
    if (rc != 0) id = -1;
    return rc == 0;
}

int ChildProcess::wait(int ms) {
    int st = 0;
    // waitpid gives 0 while the child runs, so this polls; a negative ms counts as 0 and still
    // asks at least once.
    bool ended = id > 0 && waitUntil([&] { return waitpid(id, &st, WNOHANG) == id; }, u32(ms < 0 ? 0 : ms));
    if (!ended) {
        stop();
        return -1;
    }
    id = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool ChildProcess::running() {
    int st;
    if (id > 0 && waitpid(id, &st, WNOHANG) == id) id = -1;
    return id > 0;
}

void ChildProcess::stop() {
    if (id <= 0) return;
    kill(id, SIGTERM);
    int st;
    for (int i = 0; i < 100 && waitpid(id, &st, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop already reaped the child, waitpid now gives -1 and not 0, so SIGKILL is skipped.
    if (waitpid(id, &st, WNOHANG) == 0) {
        kill(id, SIGKILL);
        waitpid(id, &st, 0);
    }
    id = -1;
}

}  // namespace testsupport
