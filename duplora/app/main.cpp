// The program's entry. Started as "duplora-cl", it runs the command line;
// under any other name it opens the window with the wizard.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include "duplora/cli/CommandLineRunner.h"
#include "duplora/cli/Console.h"
#include "DuploraApp.h"
#include "duplora/core/AppModelHost.h"
#include "duplora/core/Resources.h"
#include "platform/hwlink/BootedMachine.h"
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"
#include "platform/windowsvc/App.h"
#include "platform/logwriter/FileLog.h"

namespace {
bool startedAsCommandLine(const char* argv0) {
    const char* base = argv0 ? std::strrchr(argv0, '/') : nullptr;
    base = base ? base + 1 : (argv0 ? argv0 : "");
    return std::strcmp(base, "duplora-cl") == 0;
}

// The host's request to end the program; the window's own thread acts on it.
void onEndSignal(int) { Sys::requestEnd(); }

// The window start: the log, the application object and the window system's loop.
int windowMain() {
    struct sigaction sa = {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (Ref<OutStrm> logFile = FileLog::out("duplora.log", false, 0x20000)) StdIO::setOut(logFile);
    StdIO::out()->str(" main = ").hex().num(u64(reinterpret_cast<uintptr_t>(&windowMain))).dec().endl();
    Ref<App> app = App::getApp();
    app->start();
    DuploraApp::create()->run();
    int status = app->run();
    // the background threads (drive scan, host requests) end with the process
    Sys::command(Sys::CMD_EXIT, u64(status));
    return status;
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
