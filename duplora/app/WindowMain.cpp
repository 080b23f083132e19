// The window start, shared by the program's entry and the window tests.
#include "WindowMain.h"
#include <csignal>
#include <cstdlib>
#include "DuploraApp.h"
#include "platform/logwriter/FileLog.h"
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"
#include "windowsys/windowsvc/App.h"

namespace {
// The host's request to end the program; the window's own thread acts on it.
void onEndSignal(int) { Sys::requestEnd(); }
}

int windowMain() {
    struct sigaction sa = {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (Ref<OutStrm> logFile = FileLog::out("duplora.log", false, 0x20000)) StdIO::setOut(logFile);
    // Started from a terminal, the window keeps the debug channel off it: it
    // goes to a log file unless VELNAR_DEBUG_FILE names one.
    const char* debugFile = std::getenv("VELNAR_DEBUG_FILE");
    if (!debugFile || !*debugFile)
        if (Ref<OutStrm> debugLog = FileLog::out("debug.log", false, 0x100000)) Debug::setOut(debugLog);
    StdIO::out()->str(" main = ").hex().num(u64(reinterpret_cast<uintptr_t>(&windowMain))).dec().endl();
    Ref<App> app = App::getApp();
    app->start();
    DuploraApp::create()->run();
    int status = app->run();
    // the background threads (drive scan, host requests) end with the process
    Sys::command(Sys::CMD_EXIT, u64(status));
    return status;
}
