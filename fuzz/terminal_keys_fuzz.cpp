// Bytes a terminal sends as keys: every input is taken whole, a piece at a
// time, each piece within the input, and never waited on for ever once
// complete.
#include <string>
#include "platform/terminal/TerminalKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    std::string rest(reinterpret_cast<const char*>(data), size);
    bool complete = false;
    while (!rest.empty()) {
        size_t used = 0;
        decodeTerminalKey(rest, complete, &used);
        if (used > rest.size()) __builtin_trap();
        if (!used) {
            // Waiting for more is only for an input that may still grow.
            if (complete) __builtin_trap();
            complete = true;
            continue;
        }
        rest.erase(0, used);
        complete = false;
    }
    return 0;
}
