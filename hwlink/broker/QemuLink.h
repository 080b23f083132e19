#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>
#include "hwlink/LinkProtocol.h"

// The broker's side of QEMU: the process, its one test-protocol connection
// (register, port and memory accesses, interrupt lines) and its monitor (QMP).
class QemuLink {
public:
    ~QemuLink();
    // Starts QEMU with args and waits until both sockets in dir answer; false
    // with a message naming what is missing or what QEMU said.
    bool start(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
               std::string* error);
    void stop();
    pid_t pid() const { return child; }

    // One test-protocol command; the answer after "OK" ("" for a bare OK).
    // False when QEMU answered FAIL or is gone.
    bool command(const std::string& line, std::string* answer = nullptr);
    bool alive();

    // Interrupt lines as levels (the socket reports edges).
    bool lineHigh(u32 line);
    // How often the line was raised so far.
    u64 raises(u32 line);
    // Waits up to ms until the line is high or was raised again since the
    // count raisedBefore; true when either happened.
    bool waitRaised(u32 line, u64 raisedBefore, u32 ms);

    // One QMP command (JSON text); its answer line, events skipped.
    bool qmp(const std::string& json, std::string* answer);

private:
    void readLoop();
    bool qmpLine(std::string* line, int ms);

    pid_t child = -1;
    int qtestFd = -1, qmpFd = -1;
    std::string qmpBuffer;
    std::mutex commandLock, qmpLock;
    std::mutex stateLock;
    std::condition_variable changed;
    std::deque<std::string> answers;
    std::atomic<u32> answered{0};  // answers queued, for a short spin before sleeping
    bool levels[hwlink::IRQ_LINES] = {};
    u64 raiseCount[hwlink::IRQ_LINES] = {};
    bool down = false;
    std::thread reader;
};
