/*
 * Gives the process one standard output printer whose target stream can be exchanged. Text passes
 * through the switching writer, then goes as raw bytes to a redirect stream or as UTF-8 to
 * descriptor 1. The writer's lock keeps a write and a change of target apart, while stdLock guards
 * access to the shared printer. setOut() takes stdLock first and the writer's lock second.
 */
#include "StdIO.h"
#include "StrConv.h"
#include <mutex>
#include <unistd.h>

namespace {
// Standard output as UTF-8 from Latin-1 bytes.
class ConsoleOutStrm : public OutStrm {
public:
    u32 write(const void* data, u32 n) override {
        std::string out = StrConv::utf8FromLatin1(data, n);
        size_t done = 0;
        // write() may accept only part of the bytes, so the rest is offered again. An error or
        // zero ends the loop.
        while (done < out.size()) {
            ssize_t w = ::write(1, out.data() + done, out.size() - done);
            if (w <= 0) break;
            done += size_t(w);
        }
        // Counts the Latin-1 bytes given, not the longer UTF-8 text.
        return n;
    }
};

// The one printer's writer follows setOut, so printers handed out earlier stay valid.
class SwitchWriter : public CharWriter {
public:
    void write(const char* text, u32 n) override {
        std::lock_guard<std::mutex> g(lock);
        if (n) target->write(text, n);
    }
    void flush() override {
        std::lock_guard<std::mutex> g(lock);
        target->flush();
    }
    void set(const Ref<OutStrm>& s) {
        std::lock_guard<std::mutex> g(lock);
        target = s ? s : Ref<OutStrm>(new ConsoleOutStrm());
    }
    std::mutex lock;
    Ref<OutStrm> target{new ConsoleOutStrm()};
};

std::mutex stdLock;
Ref<SwitchWriter>& switchWriter() {
    static Ref<SwitchWriter> w(new SwitchWriter());
    return w;
}
Ref<CharPrinter>& stdPrinter() {
    static Ref<CharPrinter> p = CharPrinter::create(switchWriter());
    return p;
}
}

Ref<CharPrinter> StdIO::out() {
    std::lock_guard<std::mutex> g(stdLock);
    return stdPrinter();
}

void StdIO::line(const std::string& text) { out()->str(text + "\n").flush(); }

void StdIO::setOut(const Ref<OutStrm>& stream) {
    std::lock_guard<std::mutex> g(stdLock);
    switchWriter()->set(stream);
}

StdIOCapture::StdIOCapture() : mem(MemOutStrm::create()) {
    StdIO::setOut(mem);
    // The shared printer keeps its mode across redirects, so an earlier hex() would otherwise
    // change the captured numbers.
    StdIO::out()->dec();
}
// Goes back to the process's standard output, not to a stream that was set before the capture.
StdIOCapture::~StdIOCapture() { StdIO::setOut(nullptr); }
std::string StdIOCapture::text() const { return mem->text(); }
void StdIOCapture::clear() { mem->clear(); }
