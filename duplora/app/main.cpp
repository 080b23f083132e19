// The program's entry. Started as "duplora-cl", it runs the command line;
// under any other name it opens the window with the wizard.
#include <cstdio>
#include <cstring>
#include <string>
#include "duplora/cli/CommandLineRunner.h"
#include "duplora/cli/Console.h"
#include "WindowMain.h"
#include "duplora/core/AppModelHost.h"
#include "duplora/core/Resources.h"
#include "hwlink/booted/BootedMachine.h"
#include "platform/system/Sys.h"

namespace {
bool startedAsCommandLine(const char* argv0) {
    const char* base = argv0 ? std::strrchr(argv0, '/') : nullptr;
    base = base ? base + 1 : (argv0 ? argv0 : "");
    return std::strcmp(base, "duplora-cl") == 0;
}
}

int main(int argc, char** argv) {
    Sys::returnFreedMemory();
    // The disk model lists drives as this program shows them from the first read on.
    installAppModelHost();
    if (startedAsCommandLine(argc > 0 ? argv[0] : nullptr)) Sys::setInfo(Sys::INFO_COMMAND_LINE, 1);
    // Booted (a machine description named), the hardware comes up first.
    std::string bootError;
    if (!BootedMachine::start(&bootError)) {
        std::fprintf(stderr, "Duplora: %s\n", bootError.c_str());
        return 1;
    }
    if (Sys::info(Sys::INFO_COMMAND_LINE) != 0) {
        int status = commandLineMain(argc, argv);
        Sys::command(Sys::CMD_EXIT, u64(status));
    }
    return windowMain();
}
