#pragma once
// Helpers of the command-line scenarios that need a second process: duplora-cl
// run in a child with its drives wrapped (slow or faulty media), and another
// program holding an image file.
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "duplora/cli/CommandLineRunner.h"
#include "platform/windiskadmin/HostDrives.h"

namespace clichild {

// duplora-cl's main in a child process, its console in the file out, each
// drive passed through wrap; before is run in the child first. The child's id.
inline pid_t start(const std::string& out, const std::vector<std::string>& args, HostDrives::DriveWrapper wrap,
                   void (*before)() = nullptr) {
    pid_t child = fork();
    if (child != 0) return child;
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    HostDrives::setDriveWrapper(wrap);
    if (before) before();
    std::vector<std::string> all = {"duplora-cl"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    _exit(commandLineMain(int(all.size()), argv.data()));
}

// Waits for the child; its exit status, or -1 when it did not exit.
inline int wait(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A process that holds all of an image file with an open-file-description
// lock until it is ended; its id, or -1 when it could not take the lock.
inline pid_t holdWholeFile(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open(path.c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(3);
        pause();
        _exit(0);
    }
    char ok = 0;
    bool held = holder > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
    close(ready[1]);
    if (!held && holder > 0) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        return -1;
    }
    return holder;
}

inline void end(pid_t process) {
    kill(process, SIGKILL);
    waitpid(process, nullptr, 0);
}

}  // namespace clichild
