// The block service for the drive kinds the system has no drivers of its own
// for: it publishes the image files of the machine description (VELNAR_MACHINE)
// under their booted names. Started under the name of the service it stands
// for, it publishes that kind only: atasvc the IDE names and the floppy,
// scsisvc the SCSI names, firewiresvc the FireWire names, ahcihost the AHCI
// names; as blocksvc, all of them. Each controller with drives also gets its
// device service ("IDE0", "SCSI0", ...), ready at once.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>
#include "platform/blockdevsvc/BlockDevServer.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/devicesvc/DeviceService.h"
#include "hwlink/MachineDesc.h"
#include "platform/loader/Binary.h"
#include "platform/system/Thd.h"

namespace {

struct Kind {
    const char* program;
    const char* prefix;
    u32 controllerDigit;  // where the controller's digit is in a name
};
const Kind kinds[] = {{"atasvc", "IDE", 3},
                      {"atasvc", "/dev/floppy/", 0},
                      {"scsisvc", "SCSI", 4},
                      {"firewiresvc", "FW", 2},
                      {"ahcihost", "AHCI", 4}};

const Kind* kindOf(const std::string& name) {
    for (const Kind& k : kinds)
        if (name.compare(0, std::strlen(k.prefix), k.prefix) == 0) return &k;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    Binary::setArgs(argc, argv);
    Proc::endWithParent();
    std::string self = argc > 0 ? argv[0] : "blocksvc";
    self = self.substr(self.rfind('/') == std::string::npos ? 0 : self.rfind('/') + 1);
    bool all = self == "blocksvc";

    const char* path = std::getenv("VELNAR_MACHINE");
    MachineDesc desc;
    std::string error;
    if (!path || !MachineDesc::load(path, &desc, &error)) {
        std::printf("%s: %s\n", self.c_str(), path ? error.c_str() : "no machine description (VELNAR_MACHINE)");
        return 1;
    }
    std::vector<Ref<BlockDevServer>> servers;
    std::map<std::string, Ref<DeviceService>> controllers;
    for (const MachineDesc::Drive& d : desc.drives) {
        const Kind* k = kindOf(d.name);
        if (!k || (!all && self != k->program)) continue;
        Ref<FileBlockDev> dev = FileBlockDev::create(d.image, true);
        if (!dev) dev = FileBlockDev::create(d.image, false);
        Ref<BlockDevServer> s = dev ? BlockDevServer::create(dev, String::create(d.name)) : nullptr;
        if (!s) {
            std::printf("%s: %s not published (%s)\n", self.c_str(), d.name.c_str(),
                        dev ? "name taken" : "image cannot be opened");
            continue;
        }
        std::printf("%s: %s is %s\n", self.c_str(), d.name.c_str(), d.image.c_str());
        servers.push_back(s);
        if (k->controllerDigit) {
            std::string service = std::string(k->prefix) + d.name[k->controllerDigit];
            if (!controllers.count(service)) {
                Ref<DeviceService> svc = DeviceService::create(String::create(service));
                if (svc) svc->cycle();
                controllers[service] = svc;
            }
        }
    }
    std::fflush(stdout);
    // Serves until told to end or its parent ends.
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, s);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int sig = 0;
    sigwait(&stop, &sig);
    // Withdraws the names at once rather than leaving dead socket files.
    servers.clear();
    controllers.clear();
    std::fflush(stdout);
    std::_Exit(0);
}
