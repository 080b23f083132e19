/*
 * Turns the program's Latin-1 output into the bytes the terminal reads, and keeps the command-line
 * arguments. A setup call picks the encoding and installs one shared printer, whose stream
 * converts each write before passing it to a given stream or to file descriptor 1. Printer and
 * arguments sit in one state object behind a mutex. Asking for the printer before any setup yields
 * a UTF-8 one on standard output, while the argument list is then still empty.
 */
#include "Console.h"
#include <clocale>
#include <langinfo.h>
#include <mutex>
#include <strings.h>
#include <unistd.h>

// Latin-1 0xA0 to 0xFF as code page 850, with the console's own choices for
// nine characters; 0x80 to 0x9F are control codes and become 0.
const u8 CONSOLE_TABLE[128] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0xFF, 0xAD, 0x9B, 0x9C, 0x0F, 0x9D,
    0x7C, 0x15, 0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xFA, 0xA9, 0xEE, 0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xF9, 0xF7,
    0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8, 0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3,
    0xDE, 0xD6, 0xD7, 0xD8, 0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE7,
    0xE1, 0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B, 0xD0, 0xA4,
    0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE8, 0x98,
};

std::string convertForConsole(const void* data, u32 length, ConsoleEncoding encoding) {
    const u8* p = static_cast<const u8*>(data);
    std::string out;
    out.reserve(length);
    for (u32 i = 0; i < length; ++i) {
        u8 b = p[i];
        if (b < 0x80 || encoding == ConsoleEncoding::Latin1) {
            out += char(b);
        } else if (encoding == ConsoleEncoding::CodePage850) {
            // Bytes below 0x80 have already been handled, so the index stays within 0 to 127; 0xFC
            // reads entry 124, which is 0x81.
            out += char(CONSOLE_TABLE[b - 0x80]);
        } else {
            // Two UTF-8 bytes carry the upper two and the lower six bits: 0xFC gives 0xC0 | 3 =
            // 0xC3 and 0x80 | 0x3C = 0xBC.
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

ConsoleEncoding consoleEncodingFor(const std::string& charset) {
    const char* c = charset.c_str();
    if (strcasecmp(c, "IBM850") == 0 || strcasecmp(c, "CP850") == 0 || strcasecmp(c, "850") == 0)
        return ConsoleEncoding::CodePage850;
    if (strcasecmp(c, "ISO-8859-1") == 0 || strcasecmp(c, "ISO8859-1") == 0 || strcasecmp(c, "LATIN1") == 0)
        return ConsoleEncoding::Latin1;
    // An empty or unlisted name ends here too, for example the plain ASCII locale's
    // "ANSI_X3.4-1968".
    return ConsoleEncoding::Utf8;
}

namespace {
class ConsoleOutStream final : public OutStrm {
public:
    ConsoleOutStream(const Ref<OutStrm>& target, ConsoleEncoding e) : inner(target), encoding(e) {}
    u32 write(const void* data, u32 n) override {
        std::string bytes = convertForConsole(data, n, encoding);
        // Callers count their own bytes, so success is reported as n and not as the converted
        // size, which in UTF-8 can be up to twice as large.
        if (inner) return inner->write(bytes.data(), u32(bytes.size())) == bytes.size() ? n : 0;
        size_t done = 0;
        while (done < bytes.size()) {
            // write may take just a part, so the loop goes on from where it stopped; a result of 0
            // or less ends it and the whole call reports 0.
            ssize_t w = ::write(1, bytes.data() + done, bytes.size() - done);
            if (w <= 0) break;
            done += size_t(w);
        }
        return done == bytes.size() ? n : 0;
    }
    bool flush() override { return inner ? inner->flush() : true; }

private:
    Ref<OutStrm> inner;  // null: the process's standard output
    ConsoleEncoding encoding;
};

struct ConsoleState {
    std::mutex lock;
    Ref<CharPrinter> printer;
    std::vector<std::string> args;
};
ConsoleState& console() {
    // Built at the first call, so the state is ready whenever it is first asked for.
    static ConsoleState s;
    return s;
}

void install(const Ref<OutStrm>& stream, ConsoleEncoding e, const std::vector<std::string>& args) {
    ConsoleState& s = console();
    std::lock_guard<std::mutex> g(s.lock);
    s.printer = CharPrinter::create(CharWriter::create(Ref<OutStrm>(new ConsoleOutStream(stream, e))));
    s.args = args;
}
}

void setupConsole(int argc, char** argv) {
    // Has to precede nl_langinfo, which would otherwise describe the "C" locale and not the
    // user's.
    std::setlocale(LC_CTYPE, "");
    const char* charset = nl_langinfo(CODESET);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(argv[i] ? argv[i] : "");
    install(nullptr, consoleEncodingFor(charset ? charset : ""), args);
}

void setupConsoleForTest(const Ref<OutStrm>& stream, ConsoleEncoding encoding, const std::vector<std::string>& args) {
    install(stream, encoding, args);
}

Ref<CharPrinter> consolePrinter() {
    ConsoleState& s = console();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.printer)
        s.printer =
            CharPrinter::create(CharWriter::create(Ref<OutStrm>(new ConsoleOutStream(nullptr, ConsoleEncoding::Utf8))));
    return s.printer;
}

u32 argumentCount() {
    std::lock_guard<std::mutex> g(console().lock);
    return u32(console().args.size());
}

Ref<String> argumentAt(u32 index) {
    std::lock_guard<std::mutex> g(console().lock);
    return index < console().args.size() ? String::create(console().args[index]) : nullptr;
}
