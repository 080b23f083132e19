/*
 * Starts Xvfb as a child process and learns its display number through a pipe. start() ends an
 * earlier server, hands the pipe's write end to the new one and reads until a newline, end of file
 * or the time limit. A failure after the pipe exists stops the server and reports its error
 * output.
 */
#include "VirtualDisplay.h"
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include "TestSupport.h"

namespace testsupport {

bool VirtualDisplay::start(const std::string& dir, u32 width, u32 height, std::string& error) {
    stop();
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error = "no pipe";
        return false;
    }
    // -displayfd: Xvfb takes the first free number and writes it, with a
    // newline, to descriptor 3 once it accepts connections.
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string log = dir + "/xvfb.log";
    bool started =
        server.start({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, {}, log, ready[1]);
    // With this copy open, read() would never see end of file when Xvfb dies, and the loop would
    // run to its time limit.
    close(ready[1]);
    std::string number;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(HANG_MS);
    while (started && std::chrono::steady_clock::now() < end && (number.empty() || number.back() != '\n')) {
        pollfd p = {ready[0], POLLIN, 0};
        // Slices of 100 ms let the loop check its deadline again.
        int n = poll(&p, 1, 100);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        char buf[16];
        ssize_t got = read(ready[0], buf, sizeof buf);
        if (got <= 0) break;  // it ended without a display
        number.append(buf, size_t(got));
    }
    close(ready[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    // Rejects partial or foreign output, such as text without digits.
    if (!started || number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        error =
            std::string(started ? "Xvfb did not come up: " : "Xvfb could not be started: ") + readFile(log + ".err");
        stop();
        return false;
    }
    display = ":" + number;
    return true;
}

void VirtualDisplay::stop() {
    server.stop();
    display.clear();
}

}  // namespace testsupport
