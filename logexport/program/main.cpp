// The log export program: the logs, or one named file, onto the FAT volume
// of a removable device chosen on the text console.
#include <vector>
#include "logexport/LogExport.h"
#include "platform/loader/Binary.h"
#include "platform/textio/StdIO.h"

int main(int argc, char** argv) {
    Binary::setArgs(argc, argv);
    // What the libraries print goes to the debug channel, off the console.
    StdIO::stdOut(Debug::out());
    Ref<TerminalMan> terminal = TerminalMan::create(true, true, true, true);
    if (!terminal) return EXIT_FAILED;
    std::vector<Ref<String>> args;
    for (u32 i = 0; i < Binary::argCount(); ++i) args.push_back(Binary::arg(i));
    LogExport run(LogExportArgs::parse(args), terminal);
    return run.run();
}
