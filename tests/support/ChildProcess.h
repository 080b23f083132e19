#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A process started for a test (an X server, the program under test), ended
// by its id when the object goes, so also when the test fails.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Starts argv (found on PATH) with the settings of env replacing those of
    // the same name; standard output goes to the file out, standard error to
    // out + ".err". passFd, when not -1, is the child's descriptor 3.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
               int passFd = -1);
    // Its exit status within ms; -1 when it did not exit by itself (it is then ended) or was killed.
    int wait(int ms);
    // True while it runs; reaps it when it has ended.
    bool running();
    // SIGTERM, then SIGKILL after a second.
    void stop();
    pid_t pid() const { return id; }

private:
    pid_t id = -1;
};

}  // namespace testsupport
