#pragma once
#include <map>
#include <vector>
#include "platform/system/Stream.h"
#include "platform/system/Thd.h"
#include "platform/textio/CharPrinter.h"

// The engine's one logger. A line of level L is written when L is at most the
// threshold; it starts on the debug channel with threshold 3.
enum LogLevel : u32 { LOG_INFO = 1, LOG_FATAL = 2, LOG_ERROR = 3, LOG_WARNING = 4, LOG_TRACE = 5 };

// The printer to write one log line on, its prefix already written; a printer
// that writes nothing when the level is above the threshold.
Ref<CharPrinter> logAt(u32 level);
bool setLogLevel(u32 threshold);
u32 logLevel();
// Kind 0: the log goes to the stream from now on. Other kinds change nothing.
bool setLogOutput(u32 kind, const Ref<OutStrm>& stream);

// Keeps each thread's lines whole when several threads write one log: a
// thread's unfinished line waits in its own buffer until its end of line.
class LineLogSink : public OutStrm {
public:
    static Ref<LineLogSink> create(const Ref<OutStrm>& inner);
    u32 write(const void* data, u32 n) override;
    bool flush() override { return inner->flush(); }

private:
    LineLogSink() = default;
    Ref<OutStrm> inner;
    Ref<Mon> mon;
    std::map<u32, std::vector<char>> pending;
};

// The outputs the entry points select.
void logToImagingFile();               // threshold 4, "imaging.log" through a LineLogSink
void logToLeanCopyFile(u32 maxBytes);  // "leancopy.log", directly
