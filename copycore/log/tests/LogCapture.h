#pragma once
#include <algorithm>
#include <string>
#include "copycore/log/Logger.h"
#include "platform/system/Stream.h"

// Catches the engine log for one test, at the given level (0 keeps the level
// as it is), and gives back the output and the level it found.
struct LogCapture {
    Ref<MemOutStrm> mem = MemOutStrm::create();
    u32 oldLevel = logLevel();
    explicit LogCapture(u32 level = 0) {
        if (level) setLogLevel(level);
        setLogOutput(0, mem);
    }
    ~LogCapture() {
        setLogLevel(oldLevel);
        setLogOutput(0, Debug::out());
    }
    std::string text() const { return mem->text(); }
    bool has(const char* s) const { return text().find(s) != std::string::npos; }
    size_t lines() const {
        std::string t = text();
        return size_t(std::count(t.begin(), t.end(), '\n'));
    }
};
