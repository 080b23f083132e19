/*
 * Keeps one process-wide logger, a threshold and a printer, and builds the prefix of log lines. A
 * caller gets a printer from logAt and writes its message there; the setters swap the threshold or
 * the stream behind later lines. LineLogSink can sit between the printer and a file to gather each
 * thread's text into whole lines.
 */
#include "Logger.h"
#include <cstring>
#include <mutex>
#include "platform/logwriter/FileLog.h"
#include "platform/system/Sys.h"

namespace {
struct Logger {
    u32 threshold = LOG_ERROR;
    Ref<CharPrinter> printer;
};

std::mutex createLock;  // guards only the first creation, against two first loggers

Logger& global() {
    static Logger* logger = nullptr;
    std::lock_guard<std::mutex> g(createLock);
    if (!logger) {
        logger = new Logger();
        logger->printer = CharPrinter::create(CharWriter::create(Debug::out()));
    }
    return *logger;
}

const char* levelName(u32 level) {
    switch (level) {
    case LOG_INFO: return "INFO";
    case LOG_FATAL: return "FATAL";
    case LOG_ERROR: return "ERROR";
    case LOG_WARNING: return "WARNING";
    case LOG_TRACE: return "TRACE";
    default: return nullptr;
    }
}
}

Ref<CharPrinter> logAt(u32 level) {
    Logger& l = global();
    // Larger numbers are more detailed: threshold 3 lets levels 1 to 3 through and drops warnings,
    // which are 4.
    if (level > l.threshold) return NullPrinter::create();
    Ref<CharPrinter> p = l.printer;
    const char* name = levelName(level);
    if (!name) return p;
    p->str("[").num(Sys::info(Sys::INFO_TICK)).chr(' ').hex().num(Proc::current()).chr(':').num(Thd::current());
    p->chr(' ').str(name).str("] ");
    return p;
}

bool setLogLevel(u32 threshold) {
    global().threshold = threshold;
    return true;
}

u32 logLevel() { return global().threshold; }

bool setLogOutput(u32 kind, const Ref<OutStrm>& stream) {
    if (kind != 0 || !stream) return false;
    global().printer = CharPrinter::create(CharWriter::create(stream));
    return true;
}

Ref<LineLogSink> LineLogSink::create(const Ref<OutStrm>& inner) {
    if (!inner) return nullptr;
    Ref<LineLogSink> s(new LineLogSink());
    s->inner = inner;
    s->mon = Mon::create();
    return s;
}

// Text up to the last newline goes out and the rest waits. With "abc" pending, "def\nxy" gives
// upto 4: "abc" and "def\n" are written and "xy" is kept.
u32 LineLogSink::write(const void* data, u32 n) {
    const char* p = static_cast<const char*>(data);
    std::vector<char>* mine;
    {
        MonLock g(mon);
        mine = &pending[Thd::current()];  // map nodes stay put, so the pointer holds
    }
    const void* lf = nullptr;
    for (u32 i = n; i > 0; --i)
        if (p[i - 1] == '\n') {
            lf = p + i - 1;
            break;
        }
    if (!lf) {
        mine->insert(mine->end(), p, p + n);
        return n;
    }
    u32 upto = u32(static_cast<const char*>(lf) - p) + 1;
    {
        // One lock covers both writes, so no other thread's text lands between a line's start and
        // its end.
        MonLock g(mon);
        if (!mine->empty()) {
            inner->write(mine->data(), u32(mine->size()));
            mine->clear();
        }
        inner->write(p, upto);
    }
    mine->insert(mine->end(), p + upto, p + n);
    return n;
}

void logToImagingFile() {
    setLogLevel(LOG_WARNING);
    Ref<OutStrm> file = FileLog::out("imaging.log", true, 0x40000);
    // Without a file the old output stays, though the threshold is already changed.
    if (file) setLogOutput(0, LineLogSink::create(file));
}

void logToLeanCopyFile(u32 maxBytes) {
    Ref<OutStrm> file = FileLog::out("leancopy.log", true, maxBytes);
    if (file) setLogOutput(0, file);
}
