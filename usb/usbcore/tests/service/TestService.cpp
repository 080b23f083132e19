// A class service for the registry's tests: it takes an interface unless its
// argument says "fail", and keeps a log that the tests read through its exports.
#include <mutex>
#include <string>
#include "usb/usbcore/USBInterfaces.h"

namespace {
std::mutex logLock;
std::string& log() {
    static std::string s;
    return s;
}
void note(const std::string& line) {
    std::lock_guard<std::mutex> g(logLock);
    log() += line + ";";
}

class TestService final : public USBServiceInt {
public:
    explicit TestService(u32 interface) : interface(interface) {}
    void stop() override { note("stop " + std::to_string(interface)); }
    bool isReady() override { return true; }

private:
    u32 interface;
};
}  // namespace

extern "C" int createService(Ref<USBDeviceInt> device, u32 interfaceIndex, u32 classInformation, Ref<String> argument) {
    char info[16];
    snprintf(info, sizeof info, "%08x", classInformation);
    note("create " + std::to_string(interfaceIndex) + " " + info + " " + (argument ? argument->str() : "(none)"));
    if (argument && argument->equals("fail")) return 100;
    device->setService(interfaceIndex, Ref<USBServiceInt>(new TestService(interfaceIndex)));
    device->setNotifyOnUnplug(true);
    return 0;
}

extern "C" const char* testServiceLog() {
    std::lock_guard<std::mutex> g(logLock);
    static std::string copy;
    copy = log();
    log().clear();
    return copy.c_str();
}
