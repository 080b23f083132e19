// The log export program: the logs, or one named file, onto the FAT volume
// of a removable device chosen on the text console.
#include <cstdio>
#include <string>
#include <vector>
#include "logexport/LogExport.h"
#include "hwlink/booted/BootedMachine.h"
#include "platform/loader/Binary.h"
#include "platform/textio/StdIO.h"

int main(int argc, char** argv) {
    Binary::setArgs(argc, argv);
    // Booted (a machine description named), the machine and its drivers come
    // up first, as they would be running when the program is started there.
    std::string bootError;
    if (!BootedMachine::startWithDrivers(&bootError)) {
        std::fprintf(stderr, "logexport: %s\n", bootError.c_str());
        BootedMachine::stop();
        return EXIT_FAILED;
    }
    // What the libraries print goes to the debug channel, off the console.
    StdIO::stdOut(Debug::out());
    int status = EXIT_FAILED;
    if (Ref<TerminalMan> terminal = TerminalMan::create(true, true, true, true)) {
        std::vector<Ref<String>> args;
        for (u32 i = 0; i < Binary::argCount(); ++i) args.push_back(Binary::arg(i));
        LogExport run(LogExportArgs::parse(args), terminal);
        status = run.run();
    }
    // The machine's programs end before the process, which reaps them.
    BootedMachine::stop();
    return status;
}
