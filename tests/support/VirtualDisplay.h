#pragma once
#include <string>
#include "ChildProcess.h"
#include "platform/system/Types.h"

namespace testsupport {

// An X server of the test's own: Xvfb on a display number it finds free
// itself, listening on no TCP port, ended with the object.
class VirtualDisplay {
public:
    // One screen of width x height at 24 bits; its logs go to dir. False,
    // with the reason in error, when it did not come up within the hang limit.
    bool start(const std::string& dir, u32 width, u32 height, std::string& error);
    // ":N" once started.
    const std::string& name() const { return display; }
    pid_t pid() const { return server.pid(); }
    void stop();

private:
    ChildProcess server;
    std::string display;
};

}  // namespace testsupport
