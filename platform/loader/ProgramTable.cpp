/*
 * Maps platform program names to host programs and launchers; the lookup walks the rows up to the
 * null name.
 */
#include "Binary.h"
#include "Resize2fsBridge.h"

const ProgramRow programTable[] = {
    {"resize2fs.exe", "resize2fs", startResize2fsBridge},
    {nullptr, nullptr, nullptr},
};

const ProgramRow* findProgram(const Ref<String>& platformName) {
    if (!platformName) return nullptr;
    for (const ProgramRow* r = programTable; r->platformName; ++r)
        if (platformName->equals(r->platformName)) return r;
    return nullptr;
}
