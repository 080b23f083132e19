#include "BootedMachine.h"
#include <cctype>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>
#include "hwlink/HwLink.h"
#include "hwlink/MachineDesc.h"
#include "platform/blockdevsvc/BlockDevServer.h"
#include "platform/loader/Binary.h"
#include "platform/system/Chn.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"

namespace {
// The broker start brought up; it ends with this process, or with stop.
Ref<ProgramRun>& broker() {
    static Ref<ProgramRun> run;
    return run;
}

// The programs beside it (the USB host program, the block service); the same.
std::vector<Ref<ProgramRun>>& programs() {
    static std::vector<Ref<ProgramRun>> runs;
    return runs;
}

// Starts one of our programs by its name in the program folder; an install
// without it goes without what it serves.
void startProgram(const char* name) {
    std::string path = Binary::programFolder() + "/" + name;
    if (access(path.c_str(), X_OK) != 0) return;
    if (Ref<ProgramRun> run = HostProcess::spawn(path, {path})) programs().push_back(run);
}

void endRun(const Ref<ProgramRun>& run) {
    if (run->processId() > 0) kill(run->processId(), SIGTERM);
    run->wait(5000);
}

// Whether text is a block-device unit's name of a USB service: "USB" and a
// host type, hexadecimal digits, "BD" or "FLOPPY", hexadecimal digits.
bool usbUnitName(const std::string& text) {
    auto digits = [&](size_t at) {
        size_t end = at;
        while (end < text.size() && std::isxdigit(u8(text[end])) && !std::islower(u8(text[end]))) ++end;
        return end;
    };
    if (text.compare(0, 3, "USB") != 0) return false;
    bool typed = false;
    for (const char* type : {"EHCI", "OHCI", "UHCI"}) typed = typed || text.compare(3, 4, type) == 0;
    size_t at = digits(7);
    if (!typed || at == 7) return false;
    for (const char* kind : {"BD", "FLOPPY"}) {
        size_t n = std::strlen(kind);
        if (text.compare(at, n, kind) == 0) return digits(at + n) == text.size() && at + n < text.size();
    }
    return false;
}

// Block-device units the USB services publish now ("USBEHCI0BD20", "USBUHCI0FLOPPY1", ...).
u32 publishedUsbUnits() {
    u32 n = 0;
    DIR* d = opendir(RunFolder::path().c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d))
        if (usbUnitName(e->d_name)) ++n;
    closedir(d);
    return n;
}

bool served(const std::string& name) {
    return Con::create(BlockDevServer::channelName(String::create(name)), 100) != nullptr;
}

// Whether the description's drives and USB storage units are all published.
bool devicesUp(const MachineDesc& desc) {
    for (const MachineDesc::Drive& d : desc.drives)
        if (!served(d.name)) return false;
    u32 units = 0;
    for (const MachineDesc::UsbDevice& d : desc.devices)
        if (d.kind == "usb-storage" || d.kind == "usb-floppy") ++units;
        else if (d.kind == "usb-bot") units += 1 + u32(d.moreUnits.size());
    return publishedUsbUnits() >= units;
}
}  // namespace

bool BootedMachine::isBooted() {
    const char* m = std::getenv("VELNAR_MACHINE");
    return m && *m;
}

Ref<ProgramRun> BootedMachine::startBroker(const std::string& description, const std::string& socket, int errFd,
                                           std::string* error) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = "no pipe";
        return nullptr;
    }
    std::string program = Binary::programFolder() + "/hwbroker";
    Ref<ProgramRun> run = HostProcess::spawn(program, {program, description, socket}, -1, out[1], errFd);
    close(out[1]);
    std::string said;
    for (int waited = 0; run && waited < 30000 && said.find('\n') == std::string::npos; waited += 100) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c[64];
        ssize_t n = read(out[0], c, sizeof c);
        if (n <= 0) break;
        said.append(c, size_t(n));
    }
    close(out[0]);
    if (said.rfind("READY", 0) == 0) return run;
    if (run && run->processId() > 0) kill(run->processId(), SIGTERM);
    if (run) run->wait(5000);
    *error = run ? "the hardware broker did not start (its message went to standard error)" : "cannot start " + program;
    return nullptr;
}

bool BootedMachine::start(std::string* error) {
    if (!isBooted()) return true;
    const char* named = std::getenv("VELNAR_HWLINK");
    if (!named || !*named) {
        std::string socket = RunFolder::socketPath("hwlink." + std::to_string(getpid()));
        if (socket.empty()) {
            *error = "no private run folder for the hardware link";
            return false;
        }
        Ref<ProgramRun> run = startBroker(std::getenv("VELNAR_MACHINE"), socket, 2, error);
        if (!run) return false;
        broker() = run;
        setenv("VELNAR_HWLINK", socket.c_str(), 1);
        HwLink::use(socket);
    }
    // The USB host programs run beside the application; ehcihost starts its
    // companions. An install without it has no USB drives.
    startProgram("ehcihost");
    return true;
}

bool BootedMachine::startWithDrivers(std::string* error, u32 waitMs) {
    if (!isBooted()) return true;
    if (!start(error)) return false;
    MachineDesc desc;
    if (!MachineDesc::load(std::getenv("VELNAR_MACHINE"), &desc, error)) return false;
    // The drivers of the drive kinds the system has none of its own for.
    if (!desc.drives.empty()) startProgram("blocksvc");
    for (u64 until = Sys::info(Sys::INFO_TICK) + waitMs; !devicesUp(desc) && Sys::info(Sys::INFO_TICK) < until;)
        Thd::sleep(100);
    return true;
}

void BootedMachine::stop() {
    // The programs first (ehcihost's companions end with it), then the broker.
    std::vector<Ref<ProgramRun>> runs = std::move(programs());
    programs().clear();
    for (const Ref<ProgramRun>& r : runs) endRun(r);
    Ref<ProgramRun> run = broker();
    broker() = nullptr;
    if (!run) return;
    HwLink::use("");
    unsetenv("VELNAR_HWLINK");
    endRun(run);
}
