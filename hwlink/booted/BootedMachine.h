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
    // For a program that expects the machine's drivers up when it starts (log
    // export): start, then the block service of the description's drives, and
    // a wait until those drives and the units of its USB storage devices are
    // published, at most waitMs. Hosted, does nothing.
    static bool startWithDrivers(std::string* error, u32 waitMs = 30000);
    // Starts the broker for a description on a socket and waits until it
    // serves (its messages go to errFd); null with a message when it does not.
    static Ref<ProgramRun> startBroker(const std::string& description, const std::string& socket, int errFd,
                                       std::string* error);
    // Ends the programs and the broker that start brought up (by their
    // process ids), and forgets the link. A program that returns from main
    // calls it: the runs are reaped at the process end, so they must have
    // ended by then.
    static void stop();
};
