/*
 * Runs QEMU as a child process and talks to it over two sockets, qtest for hardware accesses and
 * interrupts, QMP for the monitor. A reader thread sorts the qtest lines into interrupt changes
 * and command answers, which callers wait for under stateLock, while QMP answers are read by the
 * calling thread itself. Starting must succeed before commands are sent. Stopping ends the child
 * first, then shuts the qtest socket down to bring the reader out of its read. When that socket
 * ends, the waiters are woken and told that the link is down.
 */
#include "QemuLink.h"
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include "hwlink/LinkSocket.h"

namespace {

// Joins up to four lines with " / ", so that an error message stays on one line; an unreadable
// file gives an empty string.
std::string firstLines(const std::string& path) {
    std::ifstream in(path);
    std::string all, line;
    for (int n = 0; n < 4 && std::getline(in, line); ++n) all += (all.empty() ? "" : " / ") + line;
    return all;
}

}  // namespace

QemuLink::~QemuLink() { stop(); }

bool QemuLink::start(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                     std::string* error) {
    std::string errFile = dir + "/qemu.err";
    int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Built before the fork, so that the child does not have to allocate memory between fork and
    // exec.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t parent = getpid();
    child = fork();
    if (child == 0) {
        // QEMU never outlives the broker, even when the broker is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would come; a
        // changed parent id shows it.
        if (getppid() != parent) _exit(127);
        // A blocked-signal mask survives exec, so it is cleared to let the SIGTERM from stop reach
        // QEMU.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The copies made by dup2 stay open across exec, unlike the close-on-exec originals.
        // Standard error goes to the file that the failure messages quote.
        dup2(nullFd, 0);
        dup2(nullFd, 1);
        dup2(errFd >= 0 ? errFd : nullFd, 2);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    if (errFd >= 0) close(errFd);
    if (nullFd >= 0) close(nullFd);
    if (child < 0) {
        *error = "cannot start a process for QEMU";
        return false;
    }
    auto startedAt = std::chrono::steady_clock::now();
    // QEMU opens its sockets some time after it starts, so this tries again every 10 ms and checks
    // each time whether the child has ended. Exit status 127 is what the child returns when exec
    // fails.
    while (qtestFd < 0 || qmpFd < 0) {
        int st = 0;
        if (waitpid(child, &st, WNOHANG) == child) {
            // Already reaped: stop must not signal a process id that may belong to another process
            // by now.
            child = -1;
            if (WIFEXITED(st) && WEXITSTATUS(st) == 127)
                *error = program + " not found or not runnable (Debian's package qemu-system-x86 provides it)";
            else *error = "QEMU ended at start: " + firstLines(errFile);
            return false;
        }
        if (qtestFd < 0) qtestFd = hwlink::connectTo(dir + "/qtest.sock");
        if (qtestFd >= 0 && qmpFd < 0) qmpFd = hwlink::connectTo(dir + "/qmp.sock");
        if (std::chrono::steady_clock::now() - startedAt > std::chrono::seconds(20)) {
            *error = "QEMU did not open its sockets within 20 s: " + firstLines(errFile);
            stop();
            return false;
        }
        if (qtestFd < 0 || qmpFd < 0) usleep(10000);
    }
    reader = std::thread([this] { readLoop(); });
    std::string greeting, answer;
    // QMP speaks first with a greeting and takes other commands only after qmp_capabilities.
    if (!qmpLine(&greeting, 5000) || !qmp("{\"execute\":\"qmp_capabilities\"}", &answer) ||
        answer.find("\"return\"") == std::string::npos) {
        *error = "QEMU's monitor did not answer";
        stop();
        return false;
    }
    return true;
}

void QemuLink::stop() {
    if (child > 0) {
        kill(child, SIGTERM);
        int st;
        // Allows about 2 s (200 times 10 ms) for a normal exit. If the loop has reaped the child,
        // the next waitpid returns -1 rather than 0, and the kill is skipped.
        for (int i = 0; i < 200 && waitpid(child, &st, WNOHANG) == 0; ++i) usleep(10000);
        if (waitpid(child, &st, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, &st, 0);
        }
        child = -1;
    }
    // Wakes the reader from its blocking read. The close waits until after the join, as the
    // descriptor number could be reused while the thread still reads from it.
    if (qtestFd >= 0) shutdown(qtestFd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    if (qtestFd >= 0) close(qtestFd);
    if (qmpFd >= 0) close(qmpFd);
    qtestFd = qmpFd = -1;
}

void QemuLink::readLoop() {
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = read(qtestFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            std::lock_guard<std::mutex> g(stateLock);
            unsigned irq = 0;
            if (std::sscanf(line.c_str(), "IRQ raise %u", &irq) == 1) {
                if (irq < hwlink::IRQ_LINES) {
                    // The count is kept beside the level so that a line which rose and fell
                    // between two looks is still noticed.
                    levels[irq] = true;
                    ++raiseCount[irq];
                }
            } else if (std::sscanf(line.c_str(), "IRQ lower %u", &irq) == 1) {
                if (irq < hwlink::IRQ_LINES) levels[irq] = false;
            } else {
                answers.push_back(line);
                // Raised after the answer is queued; command watches this counter without taking
                // the lock.
                answered.fetch_add(1, std::memory_order_release);
            }
            changed.notify_all();
        }
    }
    // Without this, a command waiting for its answer would sleep on after QEMU has gone.
    std::lock_guard<std::mutex> g(stateLock);
    down = true;
    changed.notify_all();
}

bool QemuLink::alive() {
    std::lock_guard<std::mutex> g(stateLock);
    return !down;
}

// Answers carry no number and are matched by order alone, so commandLock is held from the write
// until the answer is taken.
bool QemuLink::command(const std::string& line, std::string* answer) {
    std::lock_guard<std::mutex> one(commandLock);
    std::string out = line + "\n";
    // Read before the write; otherwise a quick answer would already be counted and the spin would
    // run its full 300 us.
    u32 before = answered.load(std::memory_order_acquire);
    if (!hwlink::writeAll(qtestFd, out.data(), out.size())) return false;
    // QEMU answers within tens of microseconds: waiting awake saves a thread wake-up per access.
    auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    while (answered.load(std::memory_order_acquire) == before && std::chrono::steady_clock::now() < spinUntil) {}
    std::unique_lock<std::mutex> g(stateLock);
    changed.wait(g, [this] { return down || !answers.empty(); });
    // An answer queued before the link went down is still delivered; the command fails here if the
    // queue is empty.
    if (answers.empty()) return false;
    std::string a = answers.front();
    answers.pop_front();
    if (a.compare(0, 2, "OK") != 0) return false;
    // "OK 0x1f" gives "0x1f", and a bare "OK" gives an empty string.
    if (answer) *answer = a.size() > 3 ? a.substr(3) : std::string();
    return true;
}

bool QemuLink::lineHigh(u32 line) {
    std::lock_guard<std::mutex> g(stateLock);
    return line < hwlink::IRQ_LINES && levels[line];
}

u64 QemuLink::raises(u32 line) {
    std::lock_guard<std::mutex> g(stateLock);
    return line < hwlink::IRQ_LINES ? raiseCount[line] : 0;
}

// Returns at once if the line is high or its count has moved since raisedBefore. A timeout or a
// lost link gives false unless one of these holds by then.
bool QemuLink::waitRaised(u32 line, u64 raisedBefore, u32 ms) {
    if (line >= hwlink::IRQ_LINES) return false;
    std::unique_lock<std::mutex> g(stateLock);
    auto raised = [&] { return levels[line] || raiseCount[line] != raisedBefore; };
    changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return down || raised(); });
    return raised();
}

// Bytes after the newline stay in qmpBuffer for the next call. The time limit applies to each
// poll, so a line arriving in pieces may take longer in total.
bool QemuLink::qmpLine(std::string* line, int ms) {
    for (;;) {
        size_t nl = qmpBuffer.find('\n');
        if (nl != std::string::npos) {
            *line = qmpBuffer.substr(0, nl);
            qmpBuffer.erase(0, nl + 1);
            return true;
        }
        pollfd p{qmpFd, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[4096];
        ssize_t n = read(qmpFd, buf, sizeof buf);
        if (n <= 0) return false;
        qmpBuffer.append(buf, size_t(n));
        // Keeps a line that does not end from growing the buffer without limit.
        if (qmpBuffer.size() > hwlink::MAX_PAYLOAD) return false;
    }
}

bool QemuLink::qmp(const std::string& json, std::string* answer) {
    // Held until the answer is read, so that two callers cannot take each other's.
    std::lock_guard<std::mutex> one(qmpLock);
    std::string out = json + "\n";
    if (!hwlink::writeAll(qmpFd, out.data(), out.size())) return false;
    std::string line;
    while (qmpLine(&line, 10000)) {
        // Events come between answers; an answer holds "return" or "error".
        if (line.find("\"event\"") != std::string::npos && line.find("\"timestamp\"") != std::string::npos) continue;
        *answer = line;
        return true;
    }
    return false;
}
