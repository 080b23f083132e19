#pragma once
#include "platform/system/Types.h"

// The host programs' log: standard output, which the program start points at
// its log file. Each call writes one whole line, so that threads do not mix
// their lines.
namespace hostlog {
// Makes the log file (under the platform's /logs/) standard output; false when
// it cannot be opened (the messages then go to the process's own output).
bool open(const char* fileName);
void line(const char* text);
// The text, then the number in decimal.
void line(const char* text, u64 number);
// The text, then the value in hexadecimal.
void hex(const char* text, u64 value);
}  // namespace hostlog
