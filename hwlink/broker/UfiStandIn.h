#pragma once
#include <atomic>
#include <string>
#include <thread>
#include "hwlink/standin/UfiDrive.h"

struct usbredirparser;

// The UFI floppy drive that QEMU lacks, as a USB device of QEMU's own
// controllers: QEMU's redirected-device model (usb-redir) carries every
// transfer of the device over a socket to this stand-in, which answers it
// from its drive model. Host programs therefore reach the drive through
// the same register and memory requests as any emulated device.
class UfiStandIn {
public:
    UfiStandIn() = default;
    ~UfiStandIn();
    UfiStandIn(const UfiStandIn&) = delete;
    UfiStandIn& operator=(const UfiStandIn&) = delete;

    // Listens on the socket that QEMU connects to; false with a message.
    bool listen(const std::string& socketPath, std::string* error);
    // Takes QEMU's connection and serves it on a thread of its own.
    void start();
    UfiDrive& drive() { return ufi; }

    // The redirection protocol's callbacks (the parser calls them).
    int readSome(u8* data, int count);
    int writeSome(const u8* data, int count);
    void hello();
    void control(u64 id, void* header, u8* data, int length);
    void bulk(u64 id, void* header, u8* data, int length);
    void startInterrupts(u64 id, u8 endpoint);
    void stopInterrupts(u64 id, u8 endpoint);
    void setConfiguration(u64 id, u8 value);
    void getConfiguration(u64 id);
    void setAltSetting(u64 id, u8 interface, u8 alt);
    void getAltSetting(u64 id, u8 interface);
    void freeData(u8* data);

private:
    void serve();
    void sendStatus();
    void connectDevice();

    UfiDrive ufi;
    std::string path;
    int listenFd = -1;
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
    usbredirparser* parser = nullptr;
    u8 configuration = 0;
    bool interruptsOn = false;
};
