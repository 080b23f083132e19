#pragma once
#include <functional>
#include <string>
#include <vector>
#include "platform/system/Types.h"

namespace testsupport {

// A private temporary folder, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

struct ToolResult {
    int status = -1;     // exit status; -1 when the tool could not be started
    std::string output;  // standard output and standard error together
};

// How long a test waits for an event (a log line, a published name, a
// process's end, a state of the task) before it takes it for a hang: far
// above what any such event takes, also on a loaded machine.
constexpr u32 HANG_MS = 60000;
// The same for the end of a whole copy, image or restore.
constexpr u32 TASK_HANG_MS = 5 * HANG_MS;
// Asks done every pollMs until it says true or ms of real time have passed; its last answer.
bool waitUntil(const std::function<bool()>& done, u32 ms = HANG_MS, u32 pollMs = 10);

// Runs a program with an argument vector (no shell), optionally feeding stdin.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input = "");
// True when the program is on PATH (or in /sbin, /usr/sbin).
bool haveTool(const std::string& name);
// Runs a fixture script of tests/fixtures with its arguments.
ToolResult runFixture(const std::string& script, const std::vector<std::string>& args);

// File helpers.
bool makeSparseFile(const std::string& path, u64 bytes);
std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);
bool readAt(const std::string& path, u64 offset, void* out, size_t n);
bool writeAt(const std::string& path, u64 offset, const void* data, size_t n);
// 512-byte sectors of img from start on, as the file name of dir; empty when
// they cannot be read.
std::string extractSectors(const TempDir& dir, const std::string& img, u64 start, u64 sectors, const std::string& name);
// n bytes of a fixed pseudo-random sequence: the same seed gives the same bytes.
std::string randomBytes(size_t n, u32 seed);

}  // namespace testsupport

// Fails the test with a clear message when an oracle tool is missing.
#define REQUIRE_TOOL(name)                     \
    ASSERT_TRUE(::testsupport::haveTool(name)) \
        << "oracle tool '" << (name) << "' is not installed (scripts/install-deps installs it)"
