#include "BrokerRun.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "platform/hwlink/HwLink.h"

extern char** environ;

namespace testsupport {

std::string programFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, size_t(n));
    return p.substr(0, p.rfind('/'));
}

BrokerRun::BrokerRun(const std::string& description) {
    std::string desc = dir.file("machine.ini");
    socketPath = dir.file("link.sock");
    writeFile(desc, description);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        message = "no pipe";
        return;
    }
    std::string program = programFolder() + "/hwbroker";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string errFile = dir.file("broker.err");
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{program.data(), desc.data(), socketPath.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        message = "cannot start " + program;
        return;
    }
    brokerPid = pid;
    std::string said;
    for (int waited = 0; waited < 30000 && said.find('\n') == std::string::npos;) {
        pollfd p{out[0], POLLIN, 0};
        int r = poll(&p, 1, 100);
        waited += 100;
        if (r > 0) {
            char c[64];
            ssize_t n = read(out[0], c, sizeof c);
            if (n <= 0) break;
            said.append(c, size_t(n));
        }
    }
    close(out[0]);
    up = said.rfind("READY", 0) == 0;
    if (!up) {
        message = "the broker did not get ready: " + readFile(errFile);
        return;
    }
    setenv("VELNAR_HWLINK", socketPath.c_str(), 1);
    HwLink::use(socketPath);
}

BrokerRun::~BrokerRun() {
    HwLink::use("");
    unsetenv("VELNAR_HWLINK");
    if (brokerPid <= 0) return;
    kill(brokerPid, SIGTERM);
    int st = 0;
    for (int i = 0; i < 500; ++i) {
        pid_t r = waitpid(brokerPid, &st, WNOHANG);
        if (r == brokerPid || (r < 0 && errno != EINTR)) return;
        usleep(10000);
    }
    kill(brokerPid, SIGKILL);
    waitpid(brokerPid, &st, 0);
}

}  // namespace testsupport
