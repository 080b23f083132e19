#pragma once
#include "CharPrinter.h"

// Standard output. Texts are Latin-1; on the terminal they are converted to UTF-8.
// Tests capture it by redirecting it to a stream of their own (raw bytes).
struct StdIO {
    static Ref<CharPrinter> out();
    // Redirects standard output; null goes back to the process's standard output.
    static void setOut(const Ref<OutStrm>& stream);
    // The host programs' name for setOut (their log file becomes standard output).
    static void stdOut(const Ref<OutStrm>& stream) { setOut(stream); }
    // One whole line (the text and its line end in one write, flushed), so
    // that the lines of threads printing at once never mix.
    static void line(const std::string& text);
};

// Captures standard output for one scope and gives it back as text.
class StdIOCapture {
public:
    StdIOCapture();
    ~StdIOCapture();
    std::string text() const;
    void clear();

private:
    Ref<MemOutStrm> mem;
};
