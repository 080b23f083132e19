/*
 * Runs a program against a broker, with a root folder inside the broker's folder, and offers waits
 * and checks for what the program publishes. The constructor passes settings through this
 * process's environment and clears or restores them after the spawn. `run` and `pid` are dropped
 * together, by end() or by a waitForExit() that saw the exit, so the destructor then has nothing
 * left to end. Logs and output stay readable after that, as long as the BrokerRun lives.
 */
#include "UsbHostRun.h"
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include "hwlink/HwLink.h"
#include "platform/loader/Binary.h"
#include "platform/system/Chn.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"

namespace testsupport {

UsbHostRun::UsbHostRun(const BrokerRun& broker, const std::string& program, const std::vector<std::string>& args) {
    // A path names a program outside the build's folder (a private copy beside a usb.inf of its own).
    size_t slash = program.rfind('/');
    // Only the last part of a path names the root: "/x/y/host" gives "root-host". Two runs of one
    // program under the same broker therefore share a root, and the later one truncates
    // output.txt.
    root = broker.folder().file("root-" + program.substr(slash == std::string::npos ? 0 : slash + 1));
    Platform::makeDirs(root + "/logs");
    std::string path = slash == std::string::npos ? Binary::programFolder() + "/" + program : program;
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    // The child gets the broker from VELNAR_HWLINK, its root from VELNAR_ROOT
    // and the machine (its hardware mask) from VELNAR_MACHINE.
    std::string oldRoot = std::getenv("VELNAR_ROOT") ? std::getenv("VELNAR_ROOT") : "";
    setenv("VELNAR_ROOT", root.c_str(), 1);
    setenv("VELNAR_MACHINE", broker.folder().file("machine.ini").c_str(), 1);
    // Lines printed outside the log (the device library's) land beside it.
    int out = ::open((root + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    run = HostProcess::spawn(path, argv, -1, out, out);
    if (out >= 0) close(out);
    unsetenv("VELNAR_MACHINE");
    if (oldRoot.empty()) unsetenv("VELNAR_ROOT");
    else setenv("VELNAR_ROOT", oldRoot.c_str(), 1);
    if (run) pid = run->processId();
}

UsbHostRun::~UsbHostRun() { end(); }

void UsbHostRun::end() {
    if (!run) return;
    // wait(0) asks without waiting whether the program has ended already; signals are sent only
    // when it has not.
    if (pid > 0 && !run->wait(0)) {
        kill(pid, SIGTERM);
        if (!run->wait(5000)) {
            kill(pid, SIGKILL);
            run->wait(ALL_ONES32);
        }
    }
    run = nullptr;
    pid = -1;
}

int UsbHostRun::waitForExit(u32 timeoutMs) {
    // After a timeout `run` stays set, so a later call or end() can still deal with the process.
    if (!run || !run->wait(timeoutMs)) return -1;
    int status = run->exitStatus();
    run = nullptr;
    pid = -1;
    return status;
}

std::string UsbHostRun::log(const std::string& fileName) const { return readFile(root + "/logs/" + fileName); }

std::string UsbHostRun::output() const { return readFile(root + "/output.txt"); }

bool UsbHostRun::waitForLog(const std::string& fileName, const std::string& text, u32 timeoutMs) const {
    // A missing log reads as empty text, so the wait may begin before the program has created the
    // file.
    return waitUntil([&] { return log(fileName).find(text) != std::string::npos; }, timeoutMs, 50);
}

Ref<BlockDev> waitForBlockDev(const std::string& name, u32 timeoutMs) {
    Ref<BlockDev> d;
    // The assignment inside the test keeps the device that ended the wait; after a timeout d is
    // null.
    waitUntil([&] { return bool(d = BlockDev::create(String::create(name))); }, timeoutMs, 100);
    return d;
}

bool waitForChannel(const std::string& name, u32 timeoutMs) {
    return waitUntil([&] { return bool(Con::create(name.c_str(), 1000)); }, timeoutMs, 100);
}

bool waitForChannelGone(const std::string& name, u32 timeoutMs) {
    return waitUntil([&] { return !Con::create(name.c_str(), 1000); }, timeoutMs, 100);
}

std::vector<u8> writePatternImage(const std::string& path, u32 bytes, u8 seed) {
    std::vector<u8> b(bytes);
    // Since 7 * 512 is a multiple of 256, the first term alone would make all 512-byte blocks
    // equal. The last term tells neighbours apart: with seed 0, byte 0 is 0 and byte 512 is 13.
    for (u32 i = 0; i < bytes; ++i) b[i] = u8(i * 7 + seed + i / 512 * 13);
    writeFile(path, std::string(b.begin(), b.end()));
    return b;
}

bool readsEqual(const Ref<BlockDev>& device, const std::vector<u8>& image, std::string* why) {
    u32 bs = device->blockSize();
    u64 blocks = device->blockCount();
    // Equal sizes are required first, which also keeps the comparisons below inside image.
    if (bs == 0 || blocks * bs != image.size()) {
        *why = "size " + std::to_string(blocks) + " x " + std::to_string(bs);
        return false;
    }
    std::vector<u8> got(128 * size_t(bs));
    for (u64 b = 0; b < blocks; b += 128) {
        // The last read takes what is left: 300 blocks are read as 128, 128 and 44.
        u32 n = u32(blocks - b < 128 ? blocks - b : 128);
        if (device->read(b, n, got.data()) != n) {
            *why = "read at " + std::to_string(b);
            return false;
        }
        if (std::memcmp(got.data(), image.data() + b * bs, size_t(n) * bs) != 0) {
            *why = "different bytes at block " + std::to_string(b);
            return false;
        }
    }
    return true;
}

bool qmp(const std::string& json, std::string* answer) {
    HwLink* link = HwLink::get();
    // With no link this gives false and leaves answer untouched.
    return link && link->qmp(json, answer);
}

}  // namespace testsupport
