#pragma once
#include <string>
#include <vector>
#include "BrokerRun.h"
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/system/Thd.h"

namespace testsupport {

// A USB host program (ohcihost, uhcihost, ehcihost) of this build started
// beside a test's broker, with a private platform root and run folder, and
// ended by its process id at the end of the scope, also when the test fails.
class UsbHostRun {
public:
    // program: the file name in the build's program folder, or a path; args after it.
    UsbHostRun(const BrokerRun& broker, const std::string& program, const std::vector<std::string>& args = {});
    ~UsbHostRun();
    UsbHostRun(const UsbHostRun&) = delete;
    UsbHostRun& operator=(const UsbHostRun&) = delete;

    bool started() const { return pid > 0; }
    // The program's log file (under the private root's /logs/).
    std::string log(const std::string& fileName) const;
    // What it printed outside its log.
    std::string output() const;
    // Waits until the log holds the text; false after timeoutMs.
    bool waitForLog(const std::string& fileName, const std::string& text, u32 timeoutMs) const;
    // Ends the program now (and waits for it); true when it had not ended by itself.
    void end();
    // Waits for the program to end by itself; its exit status, -1 when it did not.
    int waitForExit(u32 timeoutMs);

private:
    std::string root;
    int pid = -1;
    Ref<ProgramRun> run;
};

// Waits up to timeoutMs for a block device of that name; null when none came.
Ref<BlockDev> waitForBlockDev(const std::string& name, u32 timeoutMs);
// Waits up to timeoutMs for a published channel name (a mouse service).
bool waitForChannel(const std::string& name, u32 timeoutMs);
// Waits until no channel of that name is published any more.
bool waitForChannelGone(const std::string& name, u32 timeoutMs);
// A file of bytes that differ from block to block.
std::vector<u8> writePatternImage(const std::string& path, u32 bytes, u8 seed);
// Every block of the device read in runs of 128, compared with the image.
bool readsEqual(const Ref<BlockDev>& device, const std::vector<u8>& image, std::string* why);
// A QMP command through the test's link; false with the answer in *answer.
bool qmp(const std::string& json, std::string* answer);

}  // namespace testsupport
