#include "HostLog.h"
#include <mutex>
#include "platform/logwriter/FileLog.h"
#include "platform/textio/StdIO.h"

namespace {
std::mutex& logLock() {
    static std::mutex m;
    return m;
}
}  // namespace

namespace hostlog {

bool open(const char* fileName) {
    Ref<OutStrm> out = FileLog::out(fileName, false, 0x80000);
    if (!out) return false;
    std::lock_guard<std::mutex> g(logLock());
    StdIO::stdOut(out);
    return true;
}

void line(const char* text) {
    std::lock_guard<std::mutex> g(logLock());
    StdIO::out()->str(text).endl().flush();
}

void line(const char* text, u64 number) {
    std::lock_guard<std::mutex> g(logLock());
    StdIO::out()->str(text).dec().num(number).endl().flush();
}

void hex(const char* text, u64 value) {
    std::lock_guard<std::mutex> g(logLock());
    StdIO::out()->str(text).hex().num(value).dec().endl().flush();
}

}  // namespace hostlog
