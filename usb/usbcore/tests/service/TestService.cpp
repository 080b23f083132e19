// A class service for the registry's tests: it takes an interface unless its
// argument says "fail", and keeps a log that the tests read through its exports.
// With the argument "worker" it sets up like the block services: a worker
// thread sends TEST UNIT READY over the bulk pipes and signals, while
// createService waits for that signal up to 10 s.
#include <cstring>
#include <mutex>
#include <string>
#include "usb/usbcore/USBInterfaces.h"
#include "platform/system/Thd.h"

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

namespace {
bool unitReady(const Ref<USBDeviceInt>& device) {
    Ref<USBChannelInt> in, out;
    for (u32 c = 1; c <= device->endpointCount(); ++c) {
        Ref<USBChannelInt> ch = device->channel(u8(c));
        if (ch && ch->transferType() == USB_BULK) (ch->direction() == USB_IN ? in : out) = ch;
    }
    Ref<USBHubInt> hub = device->getHub();
    Ref<USBMemInt> cbw = hub ? hub->allocMemory(31) : nullptr, csw = hub ? hub->allocMemory(13) : nullptr;
    if (!in || !out || !cbw || !csw) return false;
    memcpy(cbw->data(), "USBC", 4);
    cbw->data()[14] = 6;
    return out->transferOut(cbw->address(), 31) == 31 && in->transferIn(csw->address(), 13) == 13 &&
           memcmp(csw->data(), "USBS", 4) == 0;
}

// The worker's first transfers, then the signal the set-up waits for.
void setUpWithWorker(const Ref<USBDeviceInt>& device) {
    Ref<Sem> done = Sem::create(0);
    Ref<Thd> worker = Thd::create([device, done] {
        note(unitReady(device) ? "worker ready" : "worker failed");
        done->post();
    });
    // The worker is not waited for: after a time-out it may still be blocked.
    note(worker && done->wait(10000) ? "setup signalled" : "setup timed out");
}
}  // namespace

extern "C" int createService(Ref<USBDeviceInt> device, u32 interfaceIndex, u32 classInformation, Ref<String> argument) {
    char info[16];
    snprintf(info, sizeof info, "%08x", classInformation);
    note("create " + std::to_string(interfaceIndex) + " " + info + " " + (argument ? argument->str() : "(none)"));
    if (argument && argument->equals("fail")) return 100;
    if (argument && argument->equals("worker")) setUpWithWorker(device);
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
