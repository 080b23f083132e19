#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include "TransferHooks.h"
#include "usb/usbcore/USBInterfaces.h"
#include "platform/pcisvc/PCISpace.h"
#include "platform/devicesvc/DeviceService.h"
#include "platform/system/Exec.h"
#include "platform/system/IRQ.h"
#include "platform/system/Thd.h"

class HostController;

// Keeps a running controller alive after main has dropped it: the controller
// holds the link and the link holds the controller.
class HostControllerLink : public Object {
public:
    static Ref<HostControllerLink> create(const Ref<HostController>& controller);
    Ref<HostController> controller() const { return held; }

private:
    explicit HostControllerLink(const Ref<HostController>& c) : held(c) {}
    Ref<HostController> held;
};

// The skeleton every host program shares: the device-number and hub-device
// tables, completion signalling, the root-hub thread, attach, detach and port
// change, device recovery and the waiting rules of transfers. The controller
// kinds fill in the hooks for their registers and schedules.
class HostController : public USBHubInt, public Exec {
public:
    static constexpr u32 ROOT_PORTS = 16;
    static constexpr u32 NUMBERS = 128;
    static constexpr u32 MAX_DEVICES = 16;
    static constexpr u32 ENDPOINTS = 8;  // endpoints that completion and recovery look at
    static constexpr u32 RECOVERY_IDLE_LIMIT = 5000;
    static constexpr u32 GENERATION_CHECK = 100;  // ms between checks of a wait without limit

    // USBHubInt, the same for every controller kind.
    u32 controllerIndex() override { return index; }
    Ref<String> typeName() override;
    u32 hubDepth() override { return 0; }
    u32 portCount() override { return ports; }
    void registerHubDevice(Ref<USBDeviceInt> device, u8 number) override;
    void unregisterHubDevice(u8 number) override;
    u8 allocDeviceNumber(u32 key) override;
    void freeDeviceNumber(u32 key) override;
    void signalCompletion(u32 cause) override;
    void recoverDevice(Ref<USBDeviceInt> device) override;
    bool reservedFlagA() override { return false; }
    bool reservedFlagB() override { return false; }
    void lockControl() override {}
    void unlockControl() override {}
    Ref<USBMemInt> allocMemory(u32 size) override;
    u32 recoveryGeneration() override { return generation.load(); }

    // The root-hub thread's body: watches the root ports until cancelled.
    bool run() override;
    void portChanged(u8 port);
    void attachDevice(u8 port, const Ref<USBDeviceInt>& existing);
    void detachDevice(u8 port);

    Ref<USBDeviceInt> rootDevice(u8 port);
    u32 deviceCount() const { return devices.load(); }
    u8 interruptLine() const { return line; }
    bool isRunning() const { return rootHub != nullptr; }
    Ref<DeviceService> service() const { return deviceService; }
    // Stops the threads (tests; a program's controllers run until it ends).
    void stop();
    // One round of the root-hub thread without its sleep (tests).
    void pollPorts();

    ~HostController() override;

protected:
    HostController(const char* type, u32 index, const Ref<PCISpace>& function, u32 base, u8 line);

    // Hooks of the controller kind.
    // Root-hub thread: whether the port has a change to look at.
    virtual bool portChangeTest(u8 port) = 0;
    // Acknowledges a connect change; true when one was pending. *connected
    // tells whether a device is there now.
    virtual bool takeConnectChange(u8 port, bool* connected) = 0;
    // Resets the port and tells the device's speed; false when this controller
    // does not serve the device (it was handed on or is gone).
    virtual bool resetPort(u8 port, u32* speed) = 0;
    // After a failed init try: a port reset; false when the device is then no
    // longer served here (reenumeration: a recovery's try).
    virtual bool retryStep(u8 port, const Ref<USBDeviceInt>& device, bool reenumeration) = 0;
    // The pause before a recovered device is enumerated again.
    virtual void beforeReuse(u8) {}
    // Every failure path of an attach (OHCI and UHCI acknowledge the connect change).
    virtual void attachFailed(u8) {}
    // After a device left the port.
    virtual void afterDetach(u8) {}

    // The transfer skeleton's common steps.
    // Waits out another thread's recovery; answers the generation to compare
    // after the wait (read once the recovery is over, so that a transfer that
    // waited is not ended by the recovery it waited for).
    u32 enterTransfer();
    bool generationChanged(u32 since) const { return generation.load() != since; }
    // CLEAR_FEATURE(ENDPOINT_HALT) through the default control channel, then DATA0.
    void clearHalt(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel);
    // The steps above for a data path of the controller kind. The controller
    // outlives its schedules (the link keeps it), so they may call it.
    TransferHooks transferHooks();

    // Construction's common end: reference lock held by the caller; reserves
    // the interrupt line and starts the threads. interrupts: start an
    // interrupt thread when the line is granted.
    void startThreads(bool interrupts, u32 interruptPriority = 18, u32 rootHubPriority = 17);
    // The interrupt thread's body for one raised line (controller kind).
    virtual void serviceInterrupt() = 0;
    // Before the interrupt loop: clear pending status, enable interrupts.
    virtual void enableInterrupts() = 0;
    bool hasInterruptThread() const { return irq != nullptr; }
    // Publishes "USB" + type + hexadecimal index; false when refused.
    bool publishService();
    void makeLink();
    // Starting a controller forgets the devices of an earlier run.
    void clearDeviceCount();

    u32 index;
    Ref<PCISpace> pci;
    u32 registerBase;
    u8 line;
    u8 ports = 0;
    bool logsPlugActions = false;  // the two port-change log lines of EHCI

private:
    void interruptLoop();
    Ref<USBDeviceInt> takeRoot(u8 port);
    void forEachDevice(const std::function<void(const Ref<USBDeviceInt>&)>& fn);
    void reuseDevice(u8 port, const Ref<USBDeviceInt>& existing);
    void enumerateNew(u8 port, u32 speed);

    const char* type;
    Ref<Mon> attachMonitor = Mon::create();
    std::atomic<bool> attaching{false};
    std::atomic<u32> attachThread{0};
    std::atomic<bool> recovering{false};
    std::atomic<u32> recoveringThread{0};
    std::atomic<u32> generation{0};
    std::atomic<u32> devices{0};
    std::mutex tableLock;
    Ref<USBDeviceInt> roots[ROOT_PORTS];
    u32 numbers[NUMBERS];
    Ref<USBDeviceInt> hubDevices[NUMBERS];
    u32 highestHubDevice = 0;
    Ref<DeviceService> deviceService;
    Ref<HostControllerLink> link;
    Ref<IRQ> irq;
    Ref<Thd> rootHub, interruptThread;
    std::atomic<bool> stopping{false};
};
