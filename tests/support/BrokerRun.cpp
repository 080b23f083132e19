/*
 * Starts a broker in a private folder, points this process's environment and HwLink at its socket,
 * and undoes that in the destructor. When no broker comes up, the constructor returns early with
 * the reason in `message`, so a test asks ready() before it uses the link.
 */
#include "BrokerRun.h"
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include "hwlink/booted/BootedMachine.h"
#include "hwlink/HwLink.h"

namespace testsupport {

BrokerRun::BrokerRun(const std::string& description) {
    const char* runFolder = std::getenv("XDG_RUNTIME_DIR");
    hadRunFolder = runFolder != nullptr;
    if (runFolder) savedRunFolder = runFolder;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    std::string desc = dir.file("machine.ini");
    socketPath = dir.file("link.sock");
    writeFile(desc, description);
    std::string errFile = dir.file("broker.err");
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    run = BootedMachine::startBroker(desc, socketPath, err, &message);
    if (err >= 0) close(err);
    if (!run) {
        // What landed in broker.err is read here, because the folder and the file go away with
        // this object.
        message += ": " + readFile(errFile);
        return;
    }
    up = true;
    brokerPid = run->processId();
    setenv("VELNAR_HWLINK", socketPath.c_str(), 1);
    HwLink::use(socketPath);
}

BrokerRun::~BrokerRun() {
    HwLink::use("");
    unsetenv("VELNAR_HWLINK");
    if (hadRunFolder) setenv("XDG_RUNTIME_DIR", savedRunFolder.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    // The run folder is put back above even when no broker started, since the constructor changes
    // it before the start is tried.
    if (!run) return;
    if (brokerPid > 0) kill(brokerPid, SIGTERM);
    if (!run->wait(5000) && brokerPid > 0) {
        kill(brokerPid, SIGKILL);
        run->wait(ALL_ONES32);
    }
}

}  // namespace testsupport
