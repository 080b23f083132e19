/*
 * Starts and ends the helper process that gives a booted program its hardware. start launches the
 * broker, waits for its ready line, then publishes the socket in the environment and to HwLink;
 * stop withdraws both and ends the process. The run is stored only when start launched it, so a
 * broker named from outside is left alone by stop.
 */
#include "BootedMachine.h"
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include "HwLink.h"
#include "platform/loader/Binary.h"
#include "platform/system/Chn.h"

namespace {
// The broker start brought up; it ends with this process, or with stop.
Ref<ProgramRun>& broker() {
    static Ref<ProgramRun> run;
    return run;
}
}  // namespace

bool BootedMachine::isBooted() {
    const char* m = std::getenv("VELNAR_MACHINE");
    return m && *m;
}

Ref<ProgramRun> BootedMachine::startBroker(const std::string& description, const std::string& socket, int errFd,
                                           std::string* error) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = "no pipe";
        return nullptr;
    }
    std::string program = Binary::programFolder() + "/hwbroker";
    Ref<ProgramRun> run = HostProcess::spawn(program, {program, description, socket}, -1, out[1], errFd);
    // With the parent's copy of the write end open, a broker that exits early would give no end of
    // file, and the loop would run out its full time.
    close(out[1]);
    std::string said;
    // Each round counts as 100 ms even when data comes sooner, so there are at most 300 rounds.
    // The line may arrive in pieces, hence the gathering until a newline.
    for (int waited = 0; run && waited < 30000 && said.find('\n') == std::string::npos; waited += 100) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c[64];
        ssize_t n = read(out[0], c, sizeof c);
        if (n <= 0) break;
        said.append(c, size_t(n));
    }
    close(out[0]);
    if (said.rfind("READY", 0) == 0) return run;
    if (run && run->processId() > 0) kill(run->processId(), SIGTERM);
    if (run) run->wait(5000);
    *error = run ? "the hardware broker did not start (its message went to standard error)" : "cannot start " + program;
    return nullptr;
}

bool BootedMachine::start(std::string* error) {
    if (!isBooted()) return true;
    const char* named = std::getenv("VELNAR_HWLINK");
    if (!named || !*named) {
        std::string socket = RunFolder::socketPath("hwlink." + std::to_string(getpid()));
        if (socket.empty()) {
            *error = "no private run folder for the hardware link";
            return false;
        }
        Ref<ProgramRun> run = startBroker(std::getenv("VELNAR_MACHINE"), socket, 2, error);
        if (!run) return false;
        broker() = run;
        // Overwriting matters because the variable may exist with an empty value, which counts as
        // not named above.
        setenv("VELNAR_HWLINK", socket.c_str(), 1);
        HwLink::use(socket);
    }
    // The USB host programs run beside the application; ehcihost starts its
    // companions. An install without it has no USB drives.
    Binary::create("ehcihost.exe");
    return true;
}

void BootedMachine::stop() {
    Ref<ProgramRun> run = broker();
    // Cleared before the wait, so a second stop finds nothing to end.
    broker() = nullptr;
    if (!run) return;
    HwLink::use("");
    unsetenv("VELNAR_HWLINK");
    if (run->processId() > 0) kill(run->processId(), SIGTERM);
    run->wait(5000);
}
