// hwbroker MACHINE SOCKET: starts QEMU for the machine description and serves
// the hardware link on SOCKET. Prints "READY" on standard output once served;
// ends, taking QEMU with it, on SIGTERM, when its parent ends or when QEMU ends.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>
#include "Broker.h"
#include "hwlink/LinkSocket.h"
#include "hwlink/MachineDesc.h"
#include "platform/system/Thd.h"

namespace {

// A boot sector that halts the CPU for good (cli; hlt; jmp back), with a
// marker by which we see that the BIOS has finished and loaded it.
const char HALT_MARKER[] = "VELNAR-HALTED";
constexpr u64 BOOT_SECTOR = 0x7C00;

bool writeHaltDisk(const std::string& path) {
    std::vector<u8> sector(512, 0);
    const u8 code[] = {0xFA, 0xF4, 0xEB, 0xFD};
    std::memcpy(sector.data(), code, sizeof code);
    std::memcpy(sector.data() + 16, HALT_MARKER, sizeof HALT_MARKER);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, sector.data(), sector.size()) == 512 && ftruncate(fd, 0x100000) == 0;
    close(fd);
    return ok;
}

std::string privateDir() {
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string t = std::string(base) + "/velnar-hw-XXXXXX";
        if (mkdtemp(t.data())) return t;
    }
    return std::string();
}

void removeDir(const std::string& dir) {
    for (const char* f : {"ram", "halt.img", "qemu.err", "qtest.sock", "qmp.sock"}) unlink((dir + "/" + f).c_str());
    // The stand-ins' sockets: the process may end before their owners do.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dev") == 0) unlink((dir + "/" + n).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

int listenOn(const std::string& path) {
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path) return -1;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A socket file nobody answers on is a leftover of a broker that died.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        int probe = hwlink::connectTo(path);
        if (probe >= 0) {
            close(probe);
            close(fd);
            return -1;
        }
        unlink(path.c_str());
    }
    mode_t old = umask(0077);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    umask(old);
    if (rc != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A debugging aid, off unless both are set: VELNAR_QEMU_TRACE names QEMU
// trace events (comma-separated, "*" allowed, e.g. "usb_ehci_*,usb_msd_*")
// and VELNAR_QEMU_TRACE_FILE the file QEMU writes them to. Only plain event
// names pass, so that the variable cannot carry other QEMU options.
std::vector<std::string> traceArgs() {
    const char* events = std::getenv("VELNAR_QEMU_TRACE");
    const char* file = std::getenv("VELNAR_QEMU_TRACE_FILE");
    if (!events || !*events || !file || !*file) return {};
    std::vector<std::string> args;
    std::string list = events;
    for (size_t at = 0; at <= list.size();) {
        size_t comma = list.find(',', at);
        std::string event = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? list.size() + 1 : comma + 1;
        bool plain = !event.empty();
        for (char c : event) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '*');
        if (plain) args.insert(args.end(), {"-trace", "enable=" + event});
    }
    if (!args.empty()) args.insert(args.end(), {"-D", file});
    return args;
}

std::atomic<bool> stopping{false};

// The stand-in devices listen before QEMU starts: QEMU connects to them at once.
bool startFloppies(const MachineDesc& desc, const std::string& dir, std::vector<std::unique_ptr<UfiStandIn>>& floppies,
                   std::string* error) {
    for (const MachineDesc::UsbDevice& d : desc.devices) {
        if (d.kind != "usb-floppy") continue;
        floppies.push_back(std::make_unique<UfiStandIn>());
        UfiStandIn& f = *floppies.back();
        if (!f.listen(MachineDesc::standInSocket(dir, d.id), error) ||
            (!d.image.empty() && !f.drive().insert(d.image, d.writeProtected, error)))
            return false;
        f.start();
    }
    return true;
}

bool reachedHaltDisk(QemuLink& qemu, const u8* bytes) {
    bool booted = false;
    for (int i = 0; i < 2000 && !booted && qemu.alive(); ++i) {
        booted = std::memcmp(bytes + BOOT_SECTOR + 16, HALT_MARKER, sizeof HALT_MARKER) == 0;
        if (!booted) usleep(10000);
    }
    return booted;
}

// The stand-ins: functions follow the description's order, companions
// right after their EHCI.
void placeStandIns(Broker& broker, const MachineDesc& desc) {
    std::map<std::string, std::pair<u32, u32>> functionOf;  // id -> class, index
    u32 ehcis = 0, ohcis = 0, uhcis = 0;
    for (const MachineDesc::Controller& c : desc.controllers) {
        if (c.kind == "ehci") {
            functionOf[c.id] = {0x0C0320, ehcis};
            if (c.biosOwned) broker.holdHandoff(ehcis);
            ++ehcis;
            uhcis += c.companions;
        } else if (c.kind == "ohci") {
            functionOf[c.id] = {0x0C0310, ohcis++};
        } else {
            functionOf[c.id] = {0x0C0300, uhcis++};
        }
    }
    for (const MachineDesc::Fault& f : desc.faults)
        broker.injectFault(functionOf[f.controller].first, functionOf[f.controller].second, f.offset, f.mask, f.value);
}

// A stop signal, QEMU's end or the parent's end stops accepting.
void watchForStop(const sigset_t& stopSignals, QemuLink& qemu, pid_t parent, int listenFd) {
    timespec tick{0, 100000000};
    for (;;) {
        siginfo_t info;
        int s = sigtimedwait(&stopSignals, &info, &tick);
        if ((s > 0 && s != SIGPIPE) || !qemu.alive() || getppid() != parent) break;
    }
    stopping = true;
    shutdown(listenFd, SHUT_RDWR);
}

// Each connection of this user gets a thread of its own, until the watcher
// shuts the socket down.
void acceptConnections(Broker& broker, int listenFd) {
    while (!stopping) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            close(fd);
            continue;
        }
        std::thread([&broker, fd, pid = cred.pid] {
            broker.serve(fd, pid);
            close(fd);
        }).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hwbroker MACHINE-DESCRIPTION SOCKET\n");
        return 2;
    }
    pid_t parent = getppid();
    Proc::endWithParent();
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, s);
    sigaddset(&stopSignals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    MachineDesc desc;
    std::string error;
    if (!MachineDesc::load(argv[1], &desc, &error)) {
        std::fprintf(stderr, "hwbroker: %s\n", error.c_str());
        return 2;
    }
    std::string dir = privateDir();
    if (dir.empty() || !writeHaltDisk(dir + "/halt.img")) {
        std::fprintf(stderr, "hwbroker: cannot make a private folder for QEMU\n");
        return 1;
    }
    std::vector<std::unique_ptr<UfiStandIn>> floppies;
    if (!startFloppies(desc, dir, floppies, &error)) {
        std::fprintf(stderr, "hwbroker: %s\n", error.c_str());
        floppies.clear();
        removeDir(dir);
        return 1;
    }
    const char* program = std::getenv("VELNAR_QEMU");
    QemuLink qemu;
    std::vector<std::string> args = desc.qemuArgs(dir);
    for (const std::string& a : traceArgs()) args.push_back(a);
    if (!qemu.start(program && *program ? program : "qemu-system-x86_64", args, dir, &error)) {
        std::fprintf(stderr, "hwbroker: %s\n", error.c_str());
        removeDir(dir);
        return 1;
    }
    u64 ramSize = u64(desc.memoryMiB) << 20;
    int ramFd = open((dir + "/ram").c_str(), O_RDWR | O_CLOEXEC);
    void* ram = ramFd >= 0 ? mmap(nullptr, ramSize, PROT_READ | PROT_WRITE, MAP_SHARED, ramFd, 0) : MAP_FAILED;
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "hwbroker: %s\n", what);
        qemu.stop();
        removeDir(dir);
        return 1;
    };
    if (ram == MAP_FAILED) return fail("cannot map QEMU's guest RAM");
    u8* bytes = static_cast<u8*>(ram);
    if (!reachedHaltDisk(qemu, bytes))
        return fail("the emulated machine did not reach its halting boot disk within 20 s");
    if (!qemu.command("irq_intercept_in ioapic")) return fail("QEMU refused to report interrupt lines");
    Broker broker(qemu, bytes, ramSize, ramFd);
    for (const auto& f : floppies) broker.addFloppy(f.get());
    if (!broker.scanPci()) return fail("reading the PCI bus failed");
    placeStandIns(broker, desc);
    int listenFd = listenOn(argv[2]);
    if (listenFd < 0) return fail("cannot serve the link socket (in use or not creatable)");

    std::thread watcher(watchForStop, std::cref(stopSignals), std::ref(qemu), parent, listenFd);
    std::printf("READY\n");
    std::fflush(stdout);
    acceptConnections(broker, listenFd);
    watcher.join();
    bool qemuEnded = !qemu.alive();
    close(listenFd);
    unlink(argv[2]);
    qemu.stop();
    munmap(ram, ramSize);
    close(ramFd);
    removeDir(dir);
    if (qemuEnded) std::fprintf(stderr, "hwbroker: QEMU ended\n");
    std::fflush(nullptr);
    // Connections still open are cut with the process.
    std::_Exit(qemuEnded ? 1 : 0);
}
