#pragma once
#include "../system/Stream.h"

// A log file under the platform's "/logs/" folder. The file never grows past
// its size: when a write would pass it, the file is started again from empty,
// after keeping the old content as NAME.old.
struct FileLog {
    // append: keep what an earlier run wrote; otherwise start empty.
    // Null when the file cannot be opened.
    static Ref<OutStrm> out(const char* name, bool append, u32 maxBytes);
    // The host path of a log file of that name.
    static std::string hostPath(const char* name);
};
