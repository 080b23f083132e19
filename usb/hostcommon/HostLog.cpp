#include "HostLog.h"
#include <string>
#include "platform/logwriter/FileLog.h"
#include "platform/textio/StdIO.h"
#include "platform/textio/StrConv.h"

namespace hostlog {

bool open(const char* fileName) {
    Ref<OutStrm> out = FileLog::out(fileName, false, 0x80000);
    if (!out) return false;
    StdIO::stdOut(out);
    return true;
}

// Each line is one write: the lines of usbcore and the class services, which
// print to the same output, never land inside one of ours.
void line(const char* text) { StdIO::line(text); }

void line(const char* text, u64 number) { StdIO::line(std::string(text) + std::to_string(number)); }

void hex(const char* text, u64 value) { StdIO::line(std::string(text) + StrConv::hex(value)->str()); }

}  // namespace hostlog
