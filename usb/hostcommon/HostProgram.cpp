/*
 * Starts a host program and walks the PCI bus for its controllers. runHostProgram stores the
 * arguments before main runs, because firstArgumentIs reads them later. runCompanionProgram opens
 * the log, then asks findHostFunction again and again until it gets no space, handing each result
 * to the program's create.
 */
#include "HostProgram.h"
#include <string>
#include "HostLog.h"
#include "platform/loader/Binary.h"
#include "platform/pciheader/PCIHeader.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"

namespace {
constexpr u64 HW_NO_INTERRUPT_LINES = 0x100000;
constexpr u8 CLASS_SERIAL_BUS = 0x0C, SUBCLASS_USB = 0x03;
}  // namespace

int runHostProgram(int argc, char** argv, int (*programMain)()) {
    Binary::setArgs(argc, argv);
    Proc::endWithParent();
    int status = programMain();
    // main may return while the controllers' threads go on.
    Thd::waitAll();
    return status;
}

bool firstArgumentIs(const char* word) {
    Ref<String> first = Binary::argCount() > 1 ? Binary::arg(1) : nullptr;
    return first && first->equalsExact(word);
}

HostFunction findHostFunction(u8 progIf, u32 bar) {
    HostFunction f;
    f.space = PCISpace::create(CLASS_SERIAL_BUS, SUBCLASS_USB, progIf);
    if (!f.space) return f;
    Ref<PCIHeader> header = PCIHeader::create(f.space);
    Ref<PCIType0Header> t0 = header ? header->type0() : nullptr;
    if (!t0) return f;
    f.hasHeader = true;
    f.base = t0->barAddress(bar);
    f.line = (Sys::info(Sys::INFO_HW_SKIP_MASK) & HW_NO_INTERRUPT_LINES) ? 0 : t0->interruptLine();
    return f;
}

int runCompanionProgram(const CompanionProgram& program) {
    hostlog::open(program.logFile);
    bool legacyOnly = firstArgumentIs("legacyoff");
    u32 found = 0;
    for (u32 index = 0;; ++index) {
        HostFunction f = findHostFunction(program.progIf, program.bar);
        if (!f.space) break;
        program.create(index, f, legacyOnly);
        ++found;
    }
    if (found == 0) hostlog::line((std::string("NO ") + program.kind + " USB-CONTROLLER FOUND").c_str());
    if (legacyOnly) Proc::exit(0);
    return 0;
}
