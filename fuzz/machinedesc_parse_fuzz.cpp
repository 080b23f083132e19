// The machine description parser and the QEMU arguments made from it.
#include <string>
#include "hwlink/MachineDesc.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    MachineDesc m;
    std::string error;
    if (MachineDesc::parse(std::string(reinterpret_cast<const char*>(data), size), "/fuzz", &m, &error))
        (void)m.qemuArgs("/run/fuzz");
    return 0;
}
