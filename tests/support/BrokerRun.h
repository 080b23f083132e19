#pragma once
#include <string>
#include "TestSupport.h"
#include "platform/loader/ProgramRun.h"

namespace testsupport {

// A hardware broker with its QEMU for one test: started from a machine
// description, made this process's hardware link, and ended by its process id
// (taking QEMU with it) at the end of the scope, also when the test fails.
// The test's channel names (device services, block devices) live in a run
// folder of its own meanwhile, so that tests running at once do not meet.
class BrokerRun {
public:
    // description: the text of the machine description.
    explicit BrokerRun(const std::string& description);
    ~BrokerRun();
    BrokerRun(const BrokerRun&) = delete;
    BrokerRun& operator=(const BrokerRun&) = delete;

    // True once the broker said READY; else error() says why.
    bool ready() const { return up; }
    const std::string& error() const { return message; }
    const std::string& socket() const { return socketPath; }
    const TempDir& folder() const { return dir; }
    int pid() const { return brokerPid; }

private:
    TempDir dir;
    std::string socketPath;
    std::string message;
    std::string savedRunFolder;
    bool hadRunFolder = false;
    int brokerPid = -1;
    bool up = false;
    Ref<ProgramRun> run;
};

}  // namespace testsupport
