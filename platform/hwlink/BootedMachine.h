#pragma once
#include <string>
#include "platform/loader/ProgramRun.h"

// The booted setting on Linux: when VELNAR_MACHINE names a machine
// description, the program runs booted and its hardware is that machine in
// QEMU. start brings up the hardware broker for it (unless a broker is named
// already by VELNAR_HWLINK) and the USB host programs that run beside the
// application; both end with this process.
struct BootedMachine {
    // True when booted (VELNAR_MACHINE set).
    static bool isBooted();
    // False with a message when the broker cannot be started; hosted, does nothing.
    static bool start(std::string* error);
    // Starts the broker for a description on a socket and waits until it
    // serves (its messages go to errFd); null with a message when it does not.
    static Ref<ProgramRun> startBroker(const std::string& description, const std::string& socket, int errFd,
                                       std::string* error);
    // Ends the broker that start brought up (by its process id) and forgets the link.
    static void stop();
};
